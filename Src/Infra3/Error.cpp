/*
 * Holds the last error code and a table of message texts by code, and ends the process when an
 * assertion fails. The error code sits in its own slot, so setting it takes no table lock and
 * needs no message for that code. The free message functions all go through one shared table,
 * whose mutex covers both storing and lookup. Both assertion reports print to stderr before
 * custom_abort, which logs a line and does not return.
 */
#include "infra/infra3/Error.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Infra3/TlsSlots.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {

void setLastError(int32_t code) {
    // Widened to pointer size with its sign, as the slot stores words.
    Detail::lastErrorSlot().setValue(reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

int32_t getLastError() {
    return static_cast<int32_t>(Detail::readSlot32(Detail::lastErrorSlot()));
}

struct ErrorMessageTableInternal {
    CMutex mutex;                                      // guards both fields
    std::map<int32_t, const char*> messages;           // code -> current text in `texts`
    // Held through unique_ptr so that a growing vector moves only the pointers; a short string
    // kept by value would move its characters and leave the map's pointers dangling.
    std::vector<std::unique_ptr<std::string> > texts;  // every text ever stored, kept
};

ErrorMessageTable::ErrorMessageTable() : m_internal(new ErrorMessageTableInternal) {}

ErrorMessageTable& ErrorMessageTable::instance() {
    static ErrorMessageTable* table = new ErrorMessageTable;  // never destroyed
    return *table;
}

void ErrorMessageTable::setMessage(int32_t code, const char* text) {
    CGuard guard(m_internal->mutex);
    // A replaced text is kept: a caller may still hold its pointer.
    m_internal->texts.push_back(std::make_unique<std::string>(text != nullptr ? text : ""));
    // Replacing a code's message redirects the map entry only, so each call adds a text to memory
    // for good.
    m_internal->messages[code] = m_internal->texts.back()->c_str();
}

const char* ErrorMessageTable::getMessage(int32_t code) {
    CGuard guard(m_internal->mutex);
    auto it = m_internal->messages.find(code);
    // An unknown code gives an empty string, never null. The pointer may be used after the guard
    // is gone because stored texts are not freed.
    return it != m_internal->messages.end() ? it->second : "";
}

void setErrorMessage(int32_t code, const char* text) {
    ErrorMessageTable::instance().setMessage(code, text);
}

void setErrorMessage(int32_t code, const flex_string& text) {
    ErrorMessageTable::instance().setMessage(code, text.c_str());
}

const char* getErrorMessage(int32_t code) {
    return ErrorMessageTable::instance().getMessage(code);
}

flex_string getErrorMessageString(int32_t code) {
    return flex_string(getErrorMessage(code));
}

void assertionFailed(const char* expression, const char* function, const char* file, int32_t line) {
    fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld)\n", expression,
            function, file, static_cast<long>(line));
    custom_abort();
}

void assertionFailed(const char* expression, const char* message, const char* function, const char* file,
                     int32_t line) {
    fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld): %s\n", expression,
            function, file, static_cast<long>(line), message);
    custom_abort();
}

void custom_abort() {
    printInfo("custom_abort");
    abort();
}

}  // namespace Infra
}  // namespace General

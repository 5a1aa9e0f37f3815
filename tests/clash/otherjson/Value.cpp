// The other library's JSON value: a number or a text with a list of entries, some named.
#include "otherjson/Value.h"

#include <utility>
#include <vector>

namespace Json {

struct Value::Data {
    bool isText = false;
    Int number = 0;
    std::string text;
    std::vector<std::pair<std::string, Value>> entries;
};

Value::Value(Int number) : m_data(new Data) {
    m_data->number = number;
}

Value::Value(const char* text) : m_data(new Data) {
    m_data->isText = true;
    m_data->text = text;
}

Value::Value(const Value& other) : m_data(new Data(*other.m_data)) {}

Value::~Value() {
    delete m_data;
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Data* copy = new Data(*other.m_data);
        delete m_data;
        m_data = copy;
    }
    return *this;
}

Value& Value::resolveReference(const char* key, bool) {
    for (auto& entry : m_data->entries)
        if (entry.first == key) return entry.second;
    m_data->entries.emplace_back(key, Value(0));
    return m_data->entries.back().second;
}

Value& Value::append(const Value& value) {
    m_data->entries.emplace_back(std::string(), value);
    return m_data->entries.back().second;
}

Value::Int Value::asInt() const {
    return m_data->isText ? -1 : m_data->number;
}

std::string Value::asString() const {
    return m_data->isText ? m_data->text : std::to_string(m_data->number);
}

Value::UInt Value::size() const {
    return static_cast<UInt>(m_data->entries.size());
}

bool Value::isMember(const char* key) const {
    for (const auto& entry : m_data->entries)
        if (entry.first == key) return true;
    return false;
}

std::string Value::toStyledString() const {
    std::string text = "other(" + asString() + ";";
    for (std::size_t i = 0; i < m_data->entries.size(); ++i) {
        text += i == 0 ? " " : ", ";
        if (!m_data->entries[i].first.empty()) text += m_data->entries[i].first + "=";
        text += m_data->entries[i].second.toStyledString();
    }
    return text + ")";
}

}  // namespace Json

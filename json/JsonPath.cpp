// Paths: the parser of path texts and the walks that read or create the place named.
#include "json/value.h"

namespace Json {
inline namespace StreamComponent {

Path::Path(const std::string& path, const PathArgument& a1, const PathArgument& a2, const PathArgument& a3,
           const PathArgument& a4, const PathArgument& a5) {
    const InArgs in = {&a1, &a2, &a3, &a4, &a5};
    makePath(path, in);
}

void Path::makePath(const std::string& path, const InArgs& in) {
    InArgs::const_iterator next = in.begin();
    const std::size_t end = path.size();
    std::size_t i = 0;
    while (i < end) {
        const char c = path[i];
        if (c == '[') {
            ++i;
            if (i < end && path[i] == '%') {
                addPathInArg(in, next, PathArgument::kindIndex);
                ++i;  // the '%'
            } else {
                // Saturates instead of wrapping, so an index too large for any array
                // never turns into a small one.
                Value::UInt64 index = 0;
                for (; i < end && path[i] >= '0' && path[i] <= '9'; ++i) {
                    index = index * 10 + static_cast<Value::UInt64>(path[i] - '0');
                    if (index > Value::maxUInt) index = Value::maxUInt;
                }
                m_args.push_back(PathArgument(static_cast<Value::UInt>(index)));
            }
            if (i < end) ++i;  // normally the ']'
        } else if (c == '%') {
            addPathInArg(in, next, PathArgument::kindKey);
            ++i;
        } else if (c == '.') {
            ++i;
        } else {
            const std::size_t start = i;
            while (i < end && path[i] != '[' && path[i] != '.') ++i;
            m_args.push_back(PathArgument(path.substr(start, i - start)));
        }
    }
}

void Path::addPathInArg(const InArgs& in, InArgs::const_iterator& next, PathArgument::Kind kind) {
    if (next == in.end() || (*next)->kind() != kind) return;
    m_args.push_back(**next);
    ++next;
}

namespace {

// One step by the value's own access: read-only lookups for a const value, changing
// ones otherwise.
template <class V>
V* step(V* node, const PathArgument& arg) {
    if (arg.kind() == PathArgument::kindIndex) return &(*node)[arg.index()];
    if (arg.kind() == PathArgument::kindKey) return &(*node)[arg.key()];
    return node;
}

// Whether a step can go on from the node: resolveOrNull needs the container of the
// step's kind holding the place, makeOrNull the container or null.
bool canResolve(const Value& node, const PathArgument& arg) {
    if (arg.kind() == PathArgument::kindIndex)
        return node.type() == arrayValue && node.isValidIndex(arg.index());
    if (arg.kind() == PathArgument::kindKey) return node.type() == objectValue && node.isMember(arg.key());
    return true;
}

bool canMake(const Value& node, const PathArgument& arg) {
    if (arg.kind() == PathArgument::kindIndex && arg.index() > static_cast<Value::UInt>(Value::maxInt))
        return false;  // an index no array can hold
    if (node.type() == nullValue) return true;
    if (arg.kind() == PathArgument::kindIndex) return node.type() == arrayValue;
    if (arg.kind() == PathArgument::kindKey) return node.type() == objectValue;
    return true;
}

}  // namespace

const Value& Path::resolve(const Value& root) const {
    const Value* node = &root;
    for (const PathArgument& arg : m_args) node = step(node, arg);
    return *node;
}

const Value* Path::resolveOrNull(const Value& root) const {
    const Value* node = &root;
    for (const PathArgument& arg : m_args) {
        if (!canResolve(*node, arg)) return nullptr;
        node = step(node, arg);
    }
    return node;
}

Value Path::resolve(const Value& root, const Value& defaultValue) const {
    const Value* node = resolveOrNull(root);
    return node ? *node : defaultValue;
}

Value& Path::make(Value& root) const {
    Value* node = &root;
    for (const PathArgument& arg : m_args) node = step(node, arg);
    return *node;
}

Value* Path::makeOrNull(Value& root) const {
    Value* node = &root;
    for (const PathArgument& arg : m_args) {
        if (!canMake(*node, arg)) return nullptr;
        node = step(node, arg);
    }
    return node;
}

}  // namespace StreamComponent
}  // namespace Json

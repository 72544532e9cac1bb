#include "base/json.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"

namespace launcher::json {

namespace {

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += hexDigit(code >> 12, HexCase::lower);
    out += hexDigit(code >> 8, HexCase::lower);
    out += hexDigit(code >> 4, HexCase::lower);
    out += hexDigit(code, HexCase::lower);
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t validUtf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t length = 0;
    unsigned code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    // Printable ASCII but for the escaped few goes out as it is, a run at a time.
    static constexpr auto kPlain = [] {
        std::array<bool, 256> plain{};
        for (unsigned c = 0x20; c < 0x80; ++c) {
            plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
        }
        return plain;
    }();
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && kPlain[static_cast<unsigned char>(text[run])]) {
            ++run;
        }
        if (run > i) {
            out.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    appendUnicodeEscape(out, c);
                    break;
                default:
                    if (c < 0x20) {
                        appendUnicodeEscape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const std::size_t length = validUtf8Length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
        if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            appendUnicodeEscape(out, 0x2028 + (static_cast<unsigned char>(text[i + 2]) - 0xA8));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
}

namespace {

void appendNewline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth), ' ');
}

void encode(std::string& out, const Value& value, bool pretty, int depth) {
    switch (value.type()) {
        case Value::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                if (pretty) {
                    appendNewline(out, depth + 1);
                }
                appendQuoted(out, key);
                out += pretty ? ": " : ":";
                encode(out, member, pretty, depth + 1);
            }
            if (pretty) {
                appendNewline(out, depth);
            }
            out += '}';
            return;
        }
        case Value::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    out += ',';
                }
                first = false;
                if (pretty) {
                    appendNewline(out, depth + 1);
                }
                encode(out, element, pretty, depth + 1);
            }
            if (pretty) {
                appendNewline(out, depth);
            }
            out += ']';
            return;
        }
        case Value::value_t::string:
            appendQuoted(out, value.get_ref<const std::string&>());
            return;
        default:
            // Numbers, booleans and null have one spelling.
            out += value.dump();
            return;
    }
}

}  // namespace

std::string compact(const Value& value) {
    std::string out;
    encode(out, value, false, 0);
    return out;
}

std::string indented(const Value& value) {
    std::string out;
    encode(out, value, true, 0);
    return out;
}

std::string quote(std::string_view text) {
    std::string out;
    appendQuoted(out, text);
    return out;
}

namespace {

// Bytes that are not valid UTF-8 become U+FFFD, as a text member read by the service holds them;
// outside a text they stay a syntax error. Valid input is passed through untouched.
std::string_view validUtf8(std::string_view text, std::string& storage) {
    std::size_t i = 0;
    while (i < text.size() &&
           (static_cast<unsigned char>(text[i]) < 0x80 || validUtf8Length(text, i) != 0)) {
        i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : validUtf8Length(text, i);
    }
    if (i == text.size()) {
        return text;
    }
    storage.assign(text.substr(0, i));
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : validUtf8Length(text, i);
        if (length == 0) {
            storage += "\xEF\xBF\xBD";
            ++i;
        } else {
            storage.append(text.substr(i, length));
            i += length;
        }
    }
    return storage;
}

// The UTF-16 unit of a "\uXXXX" escape at text[at], or -1.
int escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return -1;
    }
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// An escaped UTF-16 surrogate without its partner ("\ud800", as JavaScript writes a broken pair)
// becomes "\ufffd", the same U+FFFD that stands for invalid UTF-8 bytes. Escapes only occur in
// text values (elsewhere a backslash is a syntax error either way), and an escaped backslash is
// stepped over whole, so "\\ud800" stays the six characters it is.
std::string_view withoutLoneSurrogates(std::string_view text, std::string& storage) {
    std::size_t i = text.find('\\');
    if (i == std::string_view::npos) {
        return text;
    }
    std::string out;
    std::size_t copied = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        const int unit = escapedUnit(text, i);
        if (unit < 0) {
            i += 2;
            continue;
        }
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, i + 6))) {
            i += 12;
            continue;
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            out.append(text.substr(copied, i - copied));
            out += "\\ufffd";
            copied = i + 6;
        }
        i += 6;
    }
    if (copied == 0) {
        return text;
    }
    out.append(text.substr(copied));
    storage = std::move(out);
    return storage;
}

// The text as the parser gets it: invalid UTF-8 and lone surrogate escapes both read as U+FFFD.
std::string_view repaired(std::string_view text, std::string& storage) {
    text = validUtf8(text, storage);
    std::string second;
    const std::string_view result = withoutLoneSurrogates(text, second);
    if (second.empty()) {
        return result;
    }
    storage = std::move(second);
    return storage;
}

}  // namespace

Result<Parsed> parse(std::string_view text) {
    std::string storage;
    text = repaired(text, storage);
    try {
        return Parsed::parse(text);
    } catch (const Parsed::exception& e) {
        return fail(e.what());
    }
}

namespace {

// Texts at least this long are decoded here instead of by the library's reader, whose lexer keeps a
// raw copy of every token beside the text it decodes: a body that is mostly one long text would
// be held three times while it is read.
constexpr std::size_t kLongText = 4096;

// The text a text token's content (between its quotes) stands for, decoded as the library decodes
// it; nothing when the content is not a valid text (the library then reads it and fails). Bytes
// are valid UTF-8 and lone surrogate escapes are gone by then (see repaired()).
std::optional<std::string> decodeText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t run = i;
        while (run < raw.size() && raw[run] != '\\' &&
               static_cast<unsigned char>(raw[run]) >= 0x20) {
            ++run;
        }
        out.append(raw.substr(i, run - i));
        i = run;
        if (i == raw.size()) {
            break;
        }
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            return std::nullopt;  // a control character, or an escape cut short
        }
        static constexpr std::string_view kShort = "\"\\/bfnrt";
        static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
        if (const std::size_t at = kShort.find(raw[i + 1]); at != std::string_view::npos) {
            out += kMeant[at];
            i += 2;
            continue;
        }
        const int unit = escapedUnit(raw, i);
        if (unit < 0 || isLowSurrogate(unit)) {
            return std::nullopt;
        }
        if (!isHighSurrogate(unit)) {
            appendUtf8(out, static_cast<char32_t>(unit));
            i += 6;
            continue;
        }
        const int low = escapedUnit(raw, i + 6);
        if (!isLowSurrogate(low)) {
            return std::nullopt;
        }
        appendUtf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        i += 12;
    }
    return out;
}

// The texts a LongTextInput decoded itself, by their place among all text tokens (member names
// included), counting from 1.
class LongTexts {
  public:
    explicit LongTexts(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }

    // The decoded text of the `ordinal`th text token when it was decoded here.
    std::optional<std::string> take(std::size_t ordinal) {
        if (next_ == decoded_.size() || decoded_[next_].first != ordinal) {
            return std::nullopt;
        }
        return std::move(decoded_[next_++].second);
    }

    // The input passes the opening quote at `at`; returns where it goes on (past a long text's
    // content, to its closing quote, or the next byte).
    std::size_t opened(std::size_t at) {
        ++texts_;
        std::size_t end = at + 1;
        while ((end = text_.find_first_of("\\\"", end)) != std::string_view::npos &&
               text_[end] == '\\') {
            end += 2;
        }
        end = std::min(end, text_.size());
        closing_ = end;
        if (end == text_.size() || end - (at + 1) < kLongText) {
            return at + 1;
        }
        std::optional<std::string> decoded = decodeText(text_.substr(at + 1, end - (at + 1)));
        if (!decoded) {
            return at + 1;
        }
        decoded_.emplace_back(texts_, std::move(*decoded));
        return end;
    }

    // Whether the byte at `at` closes the text opened last.
    bool closes(std::size_t at) const { return at == closing_; }

  private:
    std::string_view text_;
    std::size_t texts_ = 0;
    std::size_t closing_ = std::string_view::npos;
    std::vector<std::pair<std::size_t, std::string>> decoded_;
    std::size_t next_ = 0;
};

// The text as the library's reader walks it, byte by byte, except that the content of a long text
// is stepped over: the reader sees "" there, and the text decoded beside it takes its place.
class LongTextInput {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    LongTextInput(LongTexts& texts, std::size_t at) : texts_(&texts), at_(at) {}

    reference operator*() const { return texts_->text()[at_]; }
    LongTextInput& operator++() {
        const std::size_t was = at_;
        if (inText_) {
            inText_ = !texts_->closes(was);
            ++at_;
        } else if (texts_->text()[was] == '"') {
            inText_ = true;
            at_ = texts_->opened(was);
        } else {
            ++at_;
        }
        return *this;
    }
    LongTextInput operator++(int) {
        LongTextInput before = *this;
        ++*this;
        return before;
    }
    bool operator==(const LongTextInput& other) const { return at_ == other.at_; }

  private:
    LongTexts* texts_;
    std::size_t at_;
    bool inText_ = false;
};

// Builds the value as the library's own reader does (a later member of the same name replaces an
// earlier one), but moves each text out of the reader's buffer instead of copying it, and takes a
// long text from those decoded beside the reader: a body that is mostly one long text is then held
// once more while it is read, not three times.
class MovingReader {
  public:
    MovingReader(Parsed& root, LongTexts& longTexts) : root_(root), longTexts_(longTexts) {}

    bool null() { return place(Parsed(nullptr)); }
    bool boolean(bool value) { return place(Parsed(value)); }
    bool number_integer(Parsed::number_integer_t value) { return place(Parsed(value)); }
    bool number_unsigned(Parsed::number_unsigned_t value) { return place(Parsed(value)); }
    bool number_float(Parsed::number_float_t value, const std::string&) {
        return place(Parsed(value));
    }
    bool string(std::string& value) { return place(Parsed(textAt(value))); }
    bool binary(Parsed::binary_t& value) { return place(Parsed(std::move(value))); }
    bool start_object(std::size_t) { return open(Parsed::object()); }
    bool key(std::string& name) {
        member_ = &(*open_.back())[textAt(name)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Parsed::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = error.what();
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }

  private:
    // The text of the next text token: the one the library read, or the one decoded beside it.
    std::string textAt(std::string& read) {
        std::optional<std::string> decoded = longTexts_.take(++texts_);
        return decoded ? std::move(*decoded) : std::move(read);
    }
    Parsed* put(Parsed value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        if (open_.back()->is_array()) {
            open_.back()->push_back(std::move(value));
            return &open_.back()->back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool place(Parsed value) {
        put(std::move(value));
        return true;
    }
    bool open(Parsed value) {
        open_.push_back(put(std::move(value)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Parsed& root_;
    LongTexts& longTexts_;
    std::size_t texts_ = 0;
    std::vector<Parsed*> open_;
    Parsed* member_ = nullptr;
    std::optional<std::string> error_;
};

}  // namespace

Result<Parsed> parseFirstValue(std::string_view text) {
    std::string storage;
    text = repaired(text, storage);
    Parsed value;
    LongTexts longTexts(text);
    MovingReader reader(value, longTexts);
    try {
        // Only the first value is read; what follows it is not looked at.
        (void)Parsed::sax_parse(LongTextInput(longTexts, 0), LongTextInput(longTexts, text.size()),
                                &reader, nlohmann::json::input_format_t::json, false);
    } catch (const Parsed::exception& e) {
        return fail(e.what());
    }
    if (reader.error()) {
        return fail(*reader.error());
    }
    return value;
}

namespace {

// Builds the outline of a value event by event (see parseOutline). Depth 0 is the value itself,
// depth 1 the members of a top-level object, depth 2 the elements of a streamed member.
class OutlineBuilder : public nlohmann::json_sax<Parsed> {
  public:
    OutlineBuilder(std::initializer_list<std::string_view> kept, std::string_view streamed,
                   ArrayMemberReader& reader)
        : kept_(kept), streamed_(streamed), reader_(reader) {}

    Parsed outline;
    std::string error;

    bool null() override { return scalar(Parsed()); }
    bool boolean(bool value) override { return scalar(Parsed(value)); }
    bool number_integer(number_integer_t value) override { return scalar(Parsed(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(Parsed(value)); }
    bool number_float(number_float_t value, const string_t&) override {
        return scalar(Parsed(value));
    }
    bool string(string_t& value) override { return scalar(Parsed(std::move(value))); }
    bool binary(binary_t&) override { return true; }

    bool start_object(std::size_t) override { return open(Parsed::object()); }
    bool start_array(std::size_t) override { return open(Parsed::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ == 1) {
            member_ = name;
            memberKind_ = kindOf(name);
        } else if (building()) {
            pendingKey_ = std::move(name);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& failure) override {
        error = failure.what();
        return false;
    }

  private:
    enum class Kind { skipped, kept, streamed };

    Kind kindOf(std::string_view name) const {
        if (equalsIgnoreCase(name, streamed_)) {
            return Kind::streamed;
        }
        for (const std::string_view wanted : kept_) {
            if (equalsIgnoreCase(name, wanted)) {
                return Kind::kept;
            }
        }
        return Kind::skipped;
    }

    // True while the events build one element of a streamed member.
    bool building() const { return !stack_.empty(); }

    // Where a value read at the current depth goes in the outline, or null when it is skipped.
    Parsed* outlineSlot() {
        if (depth_ == 0) {
            return &outline;
        }
        if (depth_ == 1 && memberKind_ != Kind::skipped) {
            return &outline[member_];
        }
        return nullptr;
    }

    bool streamingElements() const { return depth_ == 2 && streamingMember_ && !building(); }

    // Adds a complete value to the element being built.
    void addToElement(Parsed value) {
        Parsed& parent = *stack_.back();
        if (parent.is_object()) {
            parent[pendingKey_] = std::move(value);
        } else {
            parent.push_back(std::move(value));
        }
    }

    bool scalar(Parsed value) {
        if (building()) {
            addToElement(std::move(value));
        } else if (streamingElements()) {
            reader_.element(member_, value);
        } else if (Parsed* slot = outlineSlot()) {
            *slot = std::move(value);
        }
        return true;
    }

    bool open(Parsed empty) {
        if (building()) {
            Parsed& parent = *stack_.back();
            Parsed* child = nullptr;
            if (parent.is_object()) {
                child = &(parent[pendingKey_] = std::move(empty));
            } else {
                parent.push_back(std::move(empty));
                child = &parent.back();
            }
            stack_.push_back(child);
        } else if (streamingElements()) {
            element_ = std::move(empty);
            stack_.push_back(&element_);
        } else if (Parsed* slot = outlineSlot()) {
            const bool array = empty.is_array();
            *slot = std::move(empty);
            if (depth_ == 1 && array && memberKind_ == Kind::streamed) {
                streamingMember_ = true;
                reader_.begin(member_);
            }
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (building()) {
            stack_.pop_back();
            if (!building()) {
                reader_.element(member_, element_);
                element_ = Parsed();
            }
        } else if (depth_ == 1) {
            streamingMember_ = false;
        }
        return true;
    }

    std::initializer_list<std::string_view> kept_;
    std::string_view streamed_;
    ArrayMemberReader& reader_;
    std::size_t depth_ = 0;
    std::string member_;
    Kind memberKind_ = Kind::skipped;
    bool streamingMember_ = false;
    Parsed element_;
    std::vector<Parsed*> stack_;
    std::string pendingKey_;
};

}  // namespace

Result<Parsed> parseOutline(std::string_view text, std::initializer_list<std::string_view> kept,
                            std::string_view streamed, ArrayMemberReader& reader) {
    std::string storage;
    text = repaired(text, storage);
    OutlineBuilder builder(kept, streamed, reader);
    if (!Parsed::sax_parse(text, &builder)) {
        return fail(std::move(builder.error));
    }
    return std::move(builder.outline);
}

const Parsed* findMember(const Parsed& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto exact = object.find(name);
    if (exact != object.end()) {
        return &*exact;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (equalsIgnoreCase(it.key(), name)) {
            return &*it;
        }
    }
    return nullptr;
}

namespace {

std::string typeError(std::string_view name, const Parsed& value, std::string_view wanted) {
    return "json: cannot unmarshal " + std::string(value.type_name()) + " into field \"" +
           std::string(name) + "\" of type " + std::string(wanted);
}

}  // namespace

Parsed* findMember(Parsed& object, std::string_view name) {
    return const_cast<Parsed*>(findMember(std::as_const(object), name));
}

Status takeString(Parsed& object, std::string_view name, std::string& out) {
    Parsed* value = findMember(object, name);
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (!value->is_string()) {
        return fail(typeError(name, *value, "string"));
    }
    out = std::move(value->get_ref<std::string&>());
    return {};
}

Status readString(const Parsed& object, std::string_view name, std::string& out) {
    const Parsed* value = findMember(object, name);
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (!value->is_string()) {
        return fail(typeError(name, *value, "string"));
    }
    out = value->get<std::string>();
    return {};
}

Status readInt(const Parsed& object, std::string_view name, std::int64_t& out) {
    const Parsed* value = findMember(object, name);
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (value->is_number_integer()) {
        out = value->get<std::int64_t>();
        return {};
    }
    return fail(typeError(name, *value, "int"));
}

Status readBool(const Parsed& object, std::string_view name, bool& out) {
    const Parsed* value = findMember(object, name);
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (!value->is_boolean()) {
        return fail(typeError(name, *value, "bool"));
    }
    out = value->get<bool>();
    return {};
}

Status expectObject(const Parsed& value, std::string_view what) {
    if (value.is_object() || value.is_null()) {
        return {};
    }
    return fail("json: cannot unmarshal " + std::string(value.type_name()) + " into " +
                std::string(what));
}

Status firstFailure(std::initializer_list<Status> results) {
    for (const Status& result : results) {
        if (!result) {
            return result;
        }
    }
    return {};
}

Status forEachRecord(std::string_view text, std::string_view what,
                     const std::function<Status(const Parsed&)>& each) {
    auto parsed = parse(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    if (parsed->is_null()) {
        return {};
    }
    if (!parsed->is_array()) {
        return fail("json: cannot unmarshal " + std::string(parsed->type_name()) + " into []" +
                    std::string(what));
    }
    for (const auto& element : *parsed) {
        // Both run, as for any record: a failed field drops the record, not the later checks.
        Status ok = firstFailure({expectObject(element, what), each(element)});
        if (!ok) {
            return ok;
        }
    }
    return {};
}

}  // namespace launcher::json

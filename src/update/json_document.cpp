#include "update/json_document.hpp"

#include "text/log_line.hpp"
#include "update/messages.hpp"

#include <fmt/format.h>

#include <optional>

namespace korvane::update {
namespace {

using nlohmann::json;

// Builds the value through nlohmann's SAX interface, where each object key is
// seen before the value replaces an earlier one.
class DocumentBuilder final : public nlohmann::json_sax<json> {
public:
    JsonDocument document;
    std::optional<std::string> error;

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool value) override { return add(json(value)); }
    bool number_integer(number_integer_t value) override { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
    bool string(string_t& value) override { return add(json(std::move(value))); }
    bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        Frame& frame = m_stack.back();
        if (frame.value->contains(name) && frame.tracked) document.duplicates.push_back({path_of_top(), name});
        frame.pending_key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
        if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string::npos)
            what.erase(0, end + 2);
        error = std::move(what);
        return false;
    }

private:
    struct Frame {
        json* value;
        std::string key_in_parent;  // empty for the root and array elements
        bool tracked;               // reached from the root through objects only
        std::string pending_key;
    };
    std::vector<Frame> m_stack;

    std::vector<std::string> path_of_top() const
    {
        std::vector<std::string> path;
        for (std::size_t i = 1; i < m_stack.size(); ++i) path.push_back(m_stack[i].key_in_parent);
        return path;
    }

    // Places `value` where the parser is and returns where it now lives.
    json* place(json&& value)
    {
        if (m_stack.empty()) {
            document.value = std::move(value);
            return &document.value;
        }
        Frame& frame = m_stack.back();
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(value));
            return &frame.value->back();
        }
        json& slot = (*frame.value)[frame.pending_key];
        slot = std::move(value);
        return &slot;
    }

    bool add(json&& value)
    {
        place(std::move(value));
        return true;
    }

    bool open(json&& container)
    {
        if (m_stack.size() >= max_json_depth) {
            error = fmt::format(messages::json_too_deep, max_json_depth);
            return false;
        }
        const bool parent_is_object = !m_stack.empty() && m_stack.back().value->is_object();
        const bool tracked = m_stack.empty() || (parent_is_object && m_stack.back().tracked);
        std::string key = parent_is_object ? m_stack.back().pending_key : std::string();
        json* where = place(std::move(container));
        m_stack.push_back({where, std::move(key), tracked, {}});
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        return true;
    }
};

}  // namespace

Result<JsonDocument> read_json(std::string_view text)
{
    // The parser takes a NUL byte for the end of its input and would accept
    // whatever follows; JSON text never holds one.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail(fmt::format(messages::json_error, fmt::format(messages::json_nul_byte, nul)));
    DocumentBuilder builder;
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    } catch (const std::exception& e) {
        // Allocation failure or a library fault: still only this document's error.
        return fail(fmt::format(messages::json_error, text::line_for_log(e.what())));
    }
    // The parser's reason quotes the text it read last.
    if (!ok || builder.error)
        return fail(fmt::format(messages::json_error, text::line_for_log(builder.error.value_or("invalid JSON"))));
    return std::move(builder.document);
}

}  // namespace korvane::update

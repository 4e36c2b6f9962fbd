/*
 * Reads known-answer records from text files and converts between hex text and bytes. LoadVectors
 * goes through the whole file, gathers name and value pairs into a record and keeps it only if it
 * belongs to the requested section. Other sections are parsed and dropped, so a malformed line
 * there throws too. Hex and ToHex turn field values into bytes and back.
 */
#include "crypto/tests/VectorFile.h"

#include <fstream>
#include <stdexcept>

namespace TesselTest {

namespace {

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

} // namespace

std::vector<Record> LoadVectors(const std::string& fileName, const std::string& section)
{
    const std::string path = std::string(QUILLON_VECTOR_DIR) + "/" + fileName;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("missing vector file " + path);
    std::vector<Record> records;
    Record current;
    std::string current_section;
    // Ends the record being built. Empty records are skipped, so repeated blank lines add nothing.
    auto flush = [&] {
        if (!current.empty() && current_section == section)
            records.push_back(current);
        current.clear();
    };
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty()) {
            flush();
        } else if (line[0] == '#') {
            continue;
        } else if (line.front() == '[' && line.back() == ']') {
            // The old record must be closed before current_section changes, or it would be filed
            // under the new section.
            flush();
            current_section = line.substr(1, line.size() - 2);
        } else {
            // The first '=' separates, so a value may contain more of them; a repeated name
            // overwrites the earlier value.
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error("malformed line in " + path + ": " + line);
            current[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
        }
    }
    flush();
    if (records.empty())
        throw std::runtime_error("no records for [" + section + "] in " + path);
    return records;
}

std::vector<std::uint8_t> Hex(const std::string& text)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    std::vector<std::uint8_t> out;
    // -1 means that no half byte is pending. For "a5", high becomes 10, then 10 << 4 | 5 gives
    // 165.
    int high = -1;
    for (char c : text) {
        if (c == ' ')
            continue;
        const int v = nibble(c);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string ToHex(const std::uint8_t* data, std::size_t length)
{
    // Digits come out in lower case, so text compared with the result must be lower case without
    // spaces.
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

} // namespace TesselTest

// Reader for the test-vector data files: '#' comments, "[Section]" headers, records of
// "Name = value" lines separated by blank lines.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TesselTest {

using Record = std::map<std::string, std::string>;

// Records of one section of a file under the vector directory; throws when the file is missing.
std::vector<Record> LoadVectors(const std::string& fileName, const std::string& section);

std::vector<std::uint8_t> Hex(const std::string& text);
std::string ToHex(const std::uint8_t* data, std::size_t length);
inline std::string ToHex(const std::vector<std::uint8_t>& v) { return ToHex(v.data(), v.size()); }

} // namespace TesselTest

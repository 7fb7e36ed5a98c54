// The enum values that must never be pruned, read back from a pinned part
// or a merged catalog dictionary: per tool family and per tool.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"

namespace velthorn::policy {

// The distinct texts of the elements of data["system_required_enum_values"]
// (or "mcp_..."), in first-seen order; empty when `data` has no such array.
std::vector<std::string> system_required_enum_values(const JsonValue& data);
std::vector<std::string> mcp_required_enum_values(const JsonValue& data);

// Tool id to the distinct texts of its array, for every member of
// data["required_enum_values_by_tool"] whose value is an array.
std::unordered_map<std::string, std::vector<std::string>> required_enum_values_by_tool(const JsonValue& data);
// The same as an object of string arrays, for Python.
JsonValue required_enum_values_by_tool_value(const JsonValue& data);

}  // namespace velthorn::policy

#pragma once

#include <functional>
#include <string>

namespace korvane::win32 {

/// Writes one error event to the Application event log under the source Korvane.
using EventLogWriter = std::function<void(const std::wstring& text)>;

/// Replaces the writer, for tests; the system's writer by default.
void SetEventLogWriter(EventLogWriter writer);

/// Hands the text to the writer.
void WriteEventLog(const std::wstring& text);

}  // namespace korvane::win32

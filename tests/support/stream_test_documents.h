#pragma once

// What the tests of the long connection's stream share: the buffer's limit, its overflow line
// and documents that tell each other apart.

#include <cstddef>
#include <string>

#include "camera_sim_documents.h"

namespace test {

/** What the stream's buffer may hold between two pieces. */
constexpr size_t kMessageBufferLimit = 16 * 1024 * 1024;
inline const std::string kOverflowLine = "Message buffer overflow, cleared.";

/** An alarm document whose device name tells documents apart. */
inline std::string alarmDocument(const std::string& name)
{
    camsim::documents::DeviceInfo device;
    device.deviceName = name;
    return camsim::documents::alarmStatus(
        {{"tripwireAlarm", 1, true}}, device, "2024-05-01 10:00:00");
}

} // namespace test

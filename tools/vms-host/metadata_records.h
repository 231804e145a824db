#pragma once

// The records of vms-host's output contract, built from what the plugin hands over. Each
// function reads its argument during the call only and keeps nothing of it.

#include <string>

#include <nx/sdk/analytics/i_metadata.h>
#include <nx/sdk/diagnostic_event.h>
#include <nx/sdk/i_string.h>

#include "host_output.h"

namespace vmshost {

/** {"kind":"objects"|"events",...}; a null value for a packet of neither kind. */
Json metadataRecord(const std::string& deviceId, const nx::sdk::analytics::IMetadataPacket* packet);

/**
 * Appends the same record as its JSON line, the text compactJson() gives metadataRecord()
 * followed by a line feed, without building the Json value; false (nothing appended) for a
 * packet of neither kind.
 */
bool appendMetadataLine(std::string* text, const std::string& deviceId,
    const nx::sdk::analytics::IMetadataPacket* packet);

/** {"kind":"diagnostic",...}; without "device" when deviceId is empty (the engine's). */
Json diagnosticRecord(const std::string& deviceId,
    const nx::sdk::IIntegrationDiagnosticEvent* event);

/** Setting name to its value text parsed as JSON (a text that is not JSON stays a text). */
Json settingValues(const nx::sdk::IStringMap* values);

/** The text parsed as JSON, or null (with the parser's message) when it is not JSON. */
Json parseJsonText(const std::string& text, std::string* error);

/** The float as the shortest decimal that reads back as the same float. */
double shortestDouble(float value);

} // namespace vmshost

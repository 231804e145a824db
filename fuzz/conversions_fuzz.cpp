// Arbitrary bytes as a device URL, a zone value and a MAC text: nothing may crash or throw,
// masking must not change the host or port, and a rewritten zone value must stay JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Network/netUtils.h"

namespace {

using nx::kit::detail::json11::Json;

void checkUrl(const std::string& url)
{
    std::string host;
    int port = 80;
    netUtils::parseUrl(url, host, port);

    const std::string masked = netUtils::maskUrlPassword(url);
    std::string maskedHost;
    int maskedPort = 80;
    netUtils::parseUrl(masked, maskedHost, maskedPort);
    if (maskedHost != host || maskedPort != port)
        std::abort();
}

void checkZoneValue(const std::string& text, bool visible)
{
    std::string zoneValue = text;
    netUtils::updateVisibility(zoneValue, visible);
    if (zoneValue == text)
        return;
    std::string error;
    const Json reparsed = Json::parse(zoneValue, error);
    if (!error.empty() || !reparsed.is_object())
        std::abort();
    const Json& flag = reparsed["showOnCamera"];
    if (!flag.is_null() && (!flag.is_bool() || flag.bool_value() != visible))
        std::abort();
}

void checkMac(const std::string& mac, int32_t id)
{
    const nx::sdk::Uuid target = netUtils::makeTrackUuid(mac, id);
    if (id != 0 && target.isNull())
        std::abort();
    const nx::sdk::Uuid face = netUtils::makeTrackUuid(mac, id, id, int64_t{id} * 1000003);
    if (nx::sdk::UuidHelper::toStdString(face).size() != 36)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkUrl(text);
    checkZoneValue(text, size % 2 == 0);

    int32_t id = 0;
    std::memcpy(&id, data, size < sizeof(id) ? size : sizeof(id));
    checkMac(text, id);
    return 0;
}

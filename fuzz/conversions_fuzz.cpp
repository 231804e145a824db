// Arbitrary bytes as a device URL, a zone value and a MAC text: nothing may crash or throw,
// masking hides one range that covers the password as parseUrl reads the URL (and leaves host
// and port as they are when the range stays inside that user information), and a rewritten
// zone value must stay JSON.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Network/netUtils.h"

namespace {

using nx::kit::detail::json11::Json;

/** Where parseUrl's authority lies: after the first "://", up to the first "/", "?" or "#". */
void authorityOf(const std::string& url, size_t& begin, size_t& end)
{
    const size_t scheme = url.find("://");
    begin = scheme == std::string::npos ? 0 : scheme + 3;
    end = std::min(url.find_first_of("/?#", begin), url.size());
}

void checkUrl(const std::string& url)
{
    std::string host;
    int port = 80;
    netUtils::parseUrl(url, host, port);

    const std::string masked = netUtils::maskUrlPassword(url);
    size_t authorityBegin = 0;
    size_t authorityEnd = 0;
    authorityOf(url, authorityBegin, authorityEnd);
    const std::string authority = url.substr(authorityBegin, authorityEnd - authorityBegin);
    const size_t userInfoEnd = authority.rfind('@');
    const size_t passwordStart = authority.find(':');
    const bool hasPassword = userInfoEnd != std::string::npos
        && passwordStart != std::string::npos && passwordStart < userInfoEnd;
    if (masked == url && !hasPassword)
        return; //< A password that reads "***" is also masked as itself.

    // One range, from after a ":" up to the URL's last "@", is written as "***".
    static const std::string kMask = "***";
    const size_t lastAt = url.rfind('@');
    if (lastAt == std::string::npos || masked.size() < kMask.size() + url.size() - lastAt)
        std::abort();
    const size_t hiddenBegin = masked.size() - kMask.size() - (url.size() - lastAt);
    if (hiddenBegin == 0 || hiddenBegin > lastAt || url[hiddenBegin - 1] != ':'
        || url.compare(0, hiddenBegin, masked, 0, hiddenBegin) != 0
        || masked.compare(hiddenBegin, kMask.size(), kMask) != 0
        || masked.compare(hiddenBegin + kMask.size(), std::string::npos, url, lastAt) != 0)
    {
        std::abort();
    }
    // It covers the password as parseUrl's authority holds it.
    if (hasPassword && hiddenBegin > authorityBegin + passwordStart + 1)
        std::abort();

    // A mask inside that user information leaves what the plugin connects to as it is.
    if (hasPassword && hiddenBegin > authorityBegin && lastAt == authorityBegin + userInfoEnd)
    {
        std::string maskedHost;
        int maskedPort = 80;
        netUtils::parseUrl(masked, maskedHost, maskedPort);
        if (maskedHost != host || maskedPort != port)
            std::abort();
    }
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

    // Digits taken once give the same ids.
    const netUtils::MacDigits digits(mac);
    if (netUtils::makeTrackUuid(digits, id) != target
        || netUtils::makeTrackUuid(digits, id, id, int64_t{id} * 1000003) != face)
    {
        std::abort();
    }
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

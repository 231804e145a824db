#include "engine_compatible_manifest.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>

#include "log.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

namespace ManifestStorage {

std::unordered_set<std::string> supportedVendors;
std::unordered_set<std::string> supportedModels;
std::unordered_set<std::string> partlySupportedModels;
std::mutex storageMutex;

} // namespace ManifestStorage

namespace {

const std::string kLogTag = "manifest";

const char* const kVendorsMember = "supportedCameraVendors";
const char* const kModelsMember = "supportedCameraModels";
const char* const kPartlySupportedModelsMember = "partlySupportedCameraModels";
const char* const kEventTypesMember = "eventTypes";
const char* const kGroupMember = "group";

// The library's code for a number that does not fit ("number overflow").
constexpr int kNumberOverflowErrorId = 406;

/** Living engines; guarded by ManifestStorage::storageMutex, like the sets it empties. */
std::size_t engineCount = 0;

/** Empties the three sets; the caller holds ManifestStorage::storageMutex. */
void clearSets()
{
    ManifestStorage::supportedVendors.clear();
    ManifestStorage::supportedModels.clear();
    ManifestStorage::partlySupportedModels.clear();
}

bool isDroppedByte(unsigned char byte)
{
    switch (byte)
    {
        case '"': case '\'':
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
            return true;
        default:
            return false;
    }
}

// Locale-independent on purpose: only ASCII letters fold, UTF-8 bytes pass unchanged.
char asciiLower(unsigned char byte)
{
    return static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
}

bool hasPrefixIn(const std::string& text, const std::unordered_set<std::string>& prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
        [&text](const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; });
}

/** Reads a member only for the library's kind check; the value is not kept. */
template<typename Value>
void checkMemberKind(const nlohmann::json& entry, const char* member)
{
    if (entry.contains(member))
        static_cast<void>(entry.at(member).get<Value>());
}

/**
 * True when the number converts to a 32-bit integer without leaving its range (a fraction is
 * cut towards zero). Anything but a number is left to the library's kind check.
 */
bool fitsInt32(const nlohmann::json& value)
{
    using Limits = std::numeric_limits<std::int32_t>;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max());
    if (value.is_number_integer())
    {
        const auto number = value.get<std::int64_t>();
        return number >= Limits::min() && number <= Limits::max();
    }
    if (value.is_number_float())
    {
        // Both bounds are exact doubles; a NaN fails both tests.
        const double number = value.get<double>();
        return number > Limits::min() - 1.0 && number < Limits::max() + 1.0;
    }
    return true;
}

/**
 * Reads "group" as a 32-bit integer. A number outside that range raises the library's range
 * error, as a number too large for a double does, instead of an undefined conversion.
 */
void checkGroupKind(const nlohmann::json& entry)
{
    if (!entry.contains(kGroupMember))
        return;
    const nlohmann::json& group = entry.at(kGroupMember);
    if (!fitsInt32(group))
    {
        throw nlohmann::json::out_of_range::create(kNumberOverflowErrorId,
            std::string("\"") + kGroupMember + "\" " + group.dump()
                + " is outside the 32-bit integer range",
            &group);
    }
    checkMemberKind<std::int32_t>(entry, kGroupMember);
}

} // namespace

std::string EngineManifestHelper::toLowerSpaceless(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c: text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (!isDroppedByte(byte))
            result.push_back(asciiLower(byte));
    }
    return result;
}

bool EngineManifestHelper::isVendorSupported(const std::string& vendor)
{
    const std::string normalised = toLowerSpaceless(vendor);
    const std::lock_guard<std::mutex> lock(ManifestStorage::storageMutex);
    return hasPrefixIn(normalised, ManifestStorage::supportedVendors);
}

bool EngineManifestHelper::isModelSupported(const std::string& model)
{
    const std::string normalised = toLowerSpaceless(model);
    const std::lock_guard<std::mutex> lock(ManifestStorage::storageMutex);
    return ManifestStorage::supportedModels.count(normalised) > 0
        || ManifestStorage::partlySupportedModels.count(normalised) > 0;
}

void EngineManifestHelper::clearManifest()
{
    const std::lock_guard<std::mutex> lock(ManifestStorage::storageMutex);
    clearSets();
}

void EngineManifestHelper::engineStarted()
{
    const std::lock_guard<std::mutex> lock(ManifestStorage::storageMutex);
    ++engineCount;
}

void EngineManifestHelper::engineEnded()
{
    // Count and sets change under one lock: an engine that starts meanwhile either keeps the
    // store or loads into the emptied one, never loses its own manifests.
    const std::lock_guard<std::mutex> lock(ManifestStorage::storageMutex);
    if (--engineCount == 0)
        clearSets();
}

bool EngineManifestHelper::loadManifest(const std::string& path)
{
    nlohmann::json manifest;
    {
        std::ifstream file(path);
        if (!file.is_open())
        {
            VIGREL_LOG(kLogTag, "Failed to open manifest file: " + path);
            return false;
        }
        VIGREL_LOG(kLogTag, "Successfully opened manifest file: " + path);

        try
        {
            // Reads the first value only; whatever follows it is not looked at.
            file >> manifest;
        }
        catch (const nlohmann::json::parse_error& e)
        {
            VIGREL_LOG(kLogTag, "JSON parse error in " + path + ": " + e.what());
            return false;
        }
    }

    if (manifest.is_object())
        mergeManifest(manifest);

    VIGREL_LOG(kLogTag, "Successfully loaded manifest file: " + path);
    return true;
}

bool EngineManifestHelper::loadManifests(const std::vector<std::string>& paths)
{
    bool allLoaded = true;
    for (const auto& path: paths)
    {
        if (!loadManifest(path))
            allLoaded = false;
    }
    return allLoaded;
}

void EngineManifestHelper::parseEvents(const nlohmann::json& eventTypes)
{
    for (const auto& entry: eventTypes)
    {
        if (!entry.is_object() || !entry.contains("internalName"))
            continue;
        if (entry.at("internalName").get<std::string>() != "PEA")
            continue;
        checkMemberKind<std::string>(entry, "id");
        checkMemberKind<std::string>(entry, "name");
        checkMemberKind<bool>(entry, "restricted");
        checkGroupKind(entry);
    }
}

void EngineManifestHelper::mergeManifest(const nlohmann::json& manifest)
{
    {
        const std::lock_guard<std::mutex> lock(ManifestStorage::storageMutex);
        mergeStrings(manifest, kVendorsMember, ManifestStorage::supportedVendors);
        mergeStrings(manifest, kModelsMember, ManifestStorage::supportedModels);
        mergeStrings(
            manifest, kPartlySupportedModelsMember, ManifestStorage::partlySupportedModels);
    }

    if (manifest.contains(kEventTypesMember) && manifest.at(kEventTypesMember).is_array())
        parseEvents(manifest.at(kEventTypesMember));
}

void EngineManifestHelper::mergeStrings(const nlohmann::json& manifest, const char* member,
    std::unordered_set<std::string>& target)
{
    if (!manifest.contains(member) || !manifest.at(member).is_array())
        return;
    // Elements before a wrongly typed one stay merged: the type error leaves from here.
    for (const auto& element: manifest.at(member))
        target.insert(toLowerSpaceless(element.get<std::string>()));
}

} // namespace nx::vms_server_plugins::analytics::Vigrel

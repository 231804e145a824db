#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::Vigrel {

/**
 * The process-wide compatibility store: what the compatibility manifests of every engine's
 * home directory declare, normalised. Emptied as a whole when the last living engine is
 * destroyed.
 */
namespace ManifestStorage {

extern std::unordered_set<std::string> supportedVendors;
extern std::unordered_set<std::string> supportedModels;
extern std::unordered_set<std::string> partlySupportedModels;

/** Guards the three sets; nothing else is locked while it is held. */
extern std::mutex storageMutex;

} // namespace ManifestStorage

/** Loads compatibility manifests into ManifestStorage and answers from it. */
class EngineManifestHelper
{
public:
    EngineManifestHelper() = delete;

    /** Drops quotes and white space, lower-cases ASCII; bytes of 0x80 and above stay. */
    static std::string toLowerSpaceless(const std::string& text);

    /** True when the normalised vendor begins with a stored vendor. */
    static bool isVendorSupported(const std::string& vendor);

    /** True when the normalised model equals a stored supported or partly supported model. */
    static bool isModelSupported(const std::string& model);

    static void clearManifest();

    /** Counts one more living engine: the store stays while any counted engine lives. */
    static void engineStarted();

    /** Counts one living engine less; when none is left, empties the store. */
    static void engineEnded();

    /**
     * Merges the first JSON value of the file. False when the file cannot be opened or does
     * not parse. A wrongly typed element (nlohmann::json::type_error), a number too large
     * for a double or a PEA "group" outside the 32-bit integer range
     * (nlohmann::json::out_of_range) propagates to the caller.
     */
    static bool loadManifest(const std::string& path);

    /**
     * Loads every file in order; true only if all loaded. An exception of loadManifest ends
     * the loop and propagates.
     */
    static bool loadManifests(const std::vector<std::string>& paths);

    /** Checks the kinds (and the "group" range) of the PEA event-type entries; keeps nothing. */
    static void parseEvents(const nlohmann::json& eventTypes);

private:
    static void mergeManifest(const nlohmann::json& manifest);
    static void mergeStrings(const nlohmann::json& manifest, const char* member,
        std::unordered_set<std::string>& target);
};

} // namespace nx::vms_server_plugins::analytics::Vigrel

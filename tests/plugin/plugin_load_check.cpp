// Loads the plugin library as the VMS server does and checks what its entry point gives.
// Usage: plugin_load_check <path of libBrelo Q-Arc.so>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nx/sdk/device_info.h>
#include <nx/sdk/entry_points.h>
#include <nx/sdk/i_integration.h>
#include <nx/sdk/utility_provider.h>

namespace {

// The plugin manifest must equal this text byte for byte, so indentation, field order and the
// final line feed all count.
const std::string kExpectedPluginManifest =
    "{\n"
    "    \"id\": \"Brelo.QArc\",\n"
    "    \"name\": \"Brelo Q-Arc\",\n"
    "    \"description\": \"Supports built-in analytics on Brelo cameras\",\n"
    "    \"version\": \"4.1.9\",\n"
    "    \"vendor\": \"Tavmarin\"\n"
    "}\n";

// Failed checks across the whole run; main turns it into the exit status, 0 when none failed and 1
// otherwise.
int g_failures = 0;

// Records a failure and carries on, so one run reports every failed check instead of stopping at
// the first.
void check(bool condition, const std::string& what)
{
    if (condition)
        return;
    ++g_failures;
    std::cerr << "FAILED: " << what << "\n";
}

template<typename Function>
Function lookUp(void* library, const char* name)
{
    // A missing symbol counts as a failure and yields a null pointer; callers test the pointer
    // before calling it, and the lookups whose results main drops only check that the symbol
    // exists.
    void* symbol = dlsym(library, name);
    check(symbol != nullptr, std::string("dlsym ") + name);
    return reinterpret_cast<Function>(symbol);
}

/** The text of a result holding a new IString reference, which is released here. */
std::string takeText(const nx::sdk::Result<const nx::sdk::IString*>& result)
{
    // On an error or a null string nothing is released and "<error>" comes back, so the comparison
    // that follows fails with a readable text.
    if (!result.isOk() || !result.value())
        return "<error>";
    const std::string text = result.value()->str();
    result.value()->releaseRef();
    return text;
}

/** A home folder with one compatibility manifest, or none; removed at destruction. */
class HomeDir
{
public:
    explicit HomeDir(bool withManifest = true)
    {
        // mkdtemp replaces the X characters in place, so pattern then holds the path of the
        // created directory.
        char pattern[] = "/tmp/qarc-plugin-load-XXXXXX";
        m_path = mkdtemp(pattern) ? pattern : "";
        if (withManifest)
        {
            // One vendor and one model; checkEngines relies on these names to tell a compatible
            // device from an incompatible one.
            std::ofstream(manifestPath()) << R"({"supportedCameraVendors": ["Brelo"],
                "supportedCameraModels": ["Q-Arc 200"]})";
        }
    }
    ~HomeDir()
    {
        // The file goes first because rmdir fails on a directory that still has entries; without a
        // manifest the remove finds nothing and the directory is still removed.
        std::remove(manifestPath().c_str());
        rmdir(m_path.c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string manifestPath() const { return m_path + "/brelo.json"; }

    std::string m_path;
};

/** Collects what is written to file descriptor 2 (the plugin's log) while it lives. */
class StderrCapture
{
public:
    // m_saved keeps a duplicate of the original descriptor 2 so restore can put it back; std::cerr
    // is flushed first so earlier buffered text reaches the real standard error.
    StderrCapture(): m_file(std::tmpfile()), m_saved(dup(2))
    {
        std::cerr.flush();
        // Redirecting the descriptor, not std::cerr, also catches writes to descriptor 2 that do
        // not pass through this program's streams.
        dup2(fileno(m_file), 2);
    }
    ~StderrCapture()
    {
        // text() may already have restored it; restore does nothing once m_saved is -1, so both
        // calls are fine.
        restore();
        std::fclose(m_file);
    }

    /** Restores the descriptor and returns what was written. */
    std::string text()
    {
        // Restoring before reading stops further writes from landing in the file while it is read
        // back from the start.
        restore();
        std::rewind(m_file);
        std::string result;
        char buffer[4096];
        size_t size = 0;
        while ((size = std::fread(buffer, 1, sizeof(buffer), m_file)) > 0)
            result.append(buffer, size);
        return result;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::cerr.flush();
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }

    std::FILE* m_file;
    int m_saved;
};

// Example: with ending "] x", the line "[t] x" counts and "[t] x y" does not; a last line without
// a line feed still counts because getline returns it.
int countLinesEndingWith(const std::string& text, const std::string& ending)
{
    int count = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.size() >= ending.size()
            && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
        {
            ++count;
        }
    }
    return count;
}

nx::sdk::Ptr<nx::sdk::DeviceInfo> device(const std::string& vendor, const std::string& model)
{
    auto info = nx::sdk::makePtr<nx::sdk::DeviceInfo>();
    info->setVendor(vendor);
    info->setModel(model);
    info->setUrl("http://127.0.0.1:9/");
    return info;
}

void checkEngines(nx::sdk::IIntegration* integration)
{
    const HomeDir homeDir;
    // The utility provider gives each engine its home folder, from which the engine loads the
    // manifest and logs the "Loaded 1 manifest files" line.
    integration->setUtilityProvider(
        nx::sdk::makePtr<nx::sdk::UtilityProvider>(homeDir.path()).get());

    // Capture covers just the two engine requests, so exactly 2 lines means one initialisation per
    // engine, neither shared nor skipped.
    StderrCapture log;
    const auto first = integration->obtainEngine();
    const auto second = integration->obtainEngine();
    const std::string logText = log.text();
    check(countLinesEndingWith(logText, "] Loaded 1 manifest files from: " + homeDir.path()) == 2,
        "each engine is initialised once:\n" + logText);
    check(first.isOk() && first.value(), "first engine");
    check(second.isOk() && second.value(), "second engine");
    // Without both engines the calls below would go through a null pointer, so the remaining
    // checks are skipped.
    if (!first.value() || !second.value())
        return;
    check(first.value() != second.value(), "each engine request creates an engine");

    const std::string engineManifest = takeText(first.value()->manifest());
    check(engineManifest.rfind("{\"capabilities\": ", 0) == 0,
        "engine manifest starts with capabilities: " + engineManifest.substr(0, 40));

    // Vendor and model differ from the manifest's in case and the vendor has extra text, so the
    // check expects matching to tolerate both.
    check(first.value()->isCompatible(device("BRELO Inc.", "q-arc 200").get()),
        "a device the home folder's manifest names is compatible");
    check(!first.value()->isCompatible(device("Other", "Q-Arc 200").get()),
        "another vendor is not compatible");

    // Both references from obtainEngine are dropped so no engine is alive when the
    // overlapping-engines check begins.
    second.value()->releaseRef();
    first.value()->releaseRef();
}

/** True when an engine made from a home folder without manifests accepts the device. */
bool emptyHomeEngineAccepts(nx::sdk::IIntegration* integration)
{
    // A fresh empty home: if a store from an earlier engine were still alive the device would be
    // accepted anyway, which is how checkOverlappingEngines detects a store that outlived its
    // engines.
    const HomeDir emptyHome(/*withManifest*/ false);
    integration->setUtilityProvider(
        nx::sdk::makePtr<nx::sdk::UtilityProvider>(emptyHome.path()).get());
    const auto engine = integration->obtainEngine();
    if (!engine.isOk() || !engine.value())
        return false;
    const bool accepts = engine.value()->isCompatible(device("Brelo", "Q-Arc 200").get());
    engine.value()->releaseRef();
    return accepts;
}

/** Two engines whose lives overlap share the store until the last of them ends. */
void checkOverlappingEngines(nx::sdk::IIntegration* integration)
{
    const HomeDir homeDir;
    // Both release orders run, so the store must last while any engine lives and not depend on
    // which engine created it.
    for (const bool firstEndsFirst: {true, false})
    {
        const std::string order = firstEndsFirst ? " (first ends first)" : " (second ends first)";
        // Set again each round because emptyHomeEngineAccepts left the provider pointing at an
        // empty folder.
        integration->setUtilityProvider(
            nx::sdk::makePtr<nx::sdk::UtilityProvider>(homeDir.path()).get());
        const auto first = integration->obtainEngine();
        const auto second = integration->obtainEngine();
        check(first.isOk() && first.value() && second.isOk() && second.value(),
            "two engines" + order);
        if (!first.value() || !second.value())
            return;
        nx::sdk::analytics::IEngine* earlier = firstEndsFirst ? first.value() : second.value();
        nx::sdk::analytics::IEngine* later = firstEndsFirst ? second.value() : first.value();

        earlier->releaseRef();
        check(later->isCompatible(device("Brelo", "Q-Arc 200").get()),
            "the store stays while another engine lives" + order);
        later->releaseRef();
        // A false result means the manifests the two engines loaded are gone once the later engine
        // ends.
        check(!emptyHomeEngineAccepts(integration),
            "the last engine's end empties the store" + order);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: plugin_load_check <library>\n";
        return 2;
    }

    // RTLD_NOW makes any unresolved symbol fail here rather than at first call; RTLD_LOCAL keeps
    // the plugin's symbols out of the global namespace.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        std::cerr << "dlopen failed: " << dlerror() << "\n";
        return 1;
    }

    const auto createNxPlugin =
        lookUp<nx::sdk::CreateNxPluginFunc>(library, nx::sdk::kCreateNxPluginFuncName);
    const auto nxSdkVersion = lookUp<nx::sdk::NxSdkVersionFunc>(library, "nxSdkVersion");
    lookUp<nx::sdk::NxLibContextFunc>(library, "nxLibContext");
    lookUp<nx::sdk::NxSetUnitTestOptionsFunc>(library, "nxSetUnitTestOptions");

    // Called only when found; a missing symbol was already counted.
    if (nxSdkVersion)
        check(std::string(nxSdkVersion()) == "6.1.0 R7", "nxSdkVersion");

    if (createNxPlugin)
    {
        // Each call must give a separate integration, and both must give the same manifest.
        nx::sdk::IIntegration* first = createNxPlugin();
        nx::sdk::IIntegration* second = createNxPlugin();
        check(first && second && first != second, "two calls give two integrations");
        if (first && second)
        {
            const std::string manifest = takeText(first->manifest());
            check(manifest == kExpectedPluginManifest, "plugin manifest:\n" + manifest);
            check(takeText(second->manifest()) == manifest, "both integrations' manifests");
            checkEngines(first);
            checkOverlappingEngines(first);
            // releaseRef returns the remaining count; 0 means nothing else, the released engines
            // included, still holds the integration.
            check(first->releaseRef() == 0, "the VMS's reference is the integration's last");
            check(second->releaseRef() == 0, "second integration released");
        }
    }

    // No dlclose: the VMS server keeps its plugins loaded to the end, and the debug output
    // stream, which is never destroyed, would look leaked once the library is unmapped.
    if (g_failures == 0)
        std::cout << "plugin_load_check: all checks passed\n";
    return g_failures == 0 ? 0 : 1;
}

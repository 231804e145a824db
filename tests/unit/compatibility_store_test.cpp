// The process-wide compatibility store: normalisation, the vendor and model tests, and
// reading compatibility manifest files.

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Integration/engine_compatible_manifest.h"
#include "manifest_store_support.h"
#include "test_support.h"

namespace {

using nx::vms_server_plugins::analytics::Vigrel::EngineManifestHelper;
using ::testing::ElementsAre;

/** What nlohmann-json itself reports for the first value of a file. */
std::string libraryParseError(const std::string& path)
{
    // Stream extraction parses one JSON value, as the store's loader is expected to. The caught
    // what() text is then what the parse-error log line must end with, so no test hard-codes the
    // library's wording.
    std::ifstream file(path);
    nlohmann::json json;
    try
    {
        file >> json;
    }
    catch (const nlohmann::json::parse_error& e)
    {
        // The library's own message is returned unchanged, because the expected log line embeds it
        // verbatim after the path and a colon.
        return e.what();
    }
    // The marker is not empty, so a file that parses when a test expected it not to makes the
    // expected log line differ visibly instead of matching by accident.
    return "<no parse error>";
}

// The fixture pairs a temporary directory, where each test writes its manifest files, with a
// capture of the log lines, which the tests compare message by message.
class CompatibilityStoreTest: public test::CleanManifestStore
{
protected:
    /** Writes a manifest file and returns its path. */
    std::string manifest(const std::string& name, const std::string& content)
    {
        // Tests that loop over cases write under the same name each time and then load the
        // returned path, so each case reads what its own call wrote.
        m_dir.write(name, content);
        return m_dir.file(name);
    }

    // Holds every manifest file a test writes, and also the path of a file that is never written,
    // used by the missing-file cases.
    test::TempDir m_dir;
    // Collects the store's log output; messages() gives the text of each line and lines() gives
    // the full lines with prefix and tag.
    test::LogCapture m_log;
};

// Normalisation folds ASCII upper case to lower case and drops the six white-space bytes and both
// quote characters. Every other byte passes unchanged, punctuation included, so "BRELO Q-ARC"
// becomes "breloq-arc" but the hyphen stays. An input made only of dropped bytes ends up empty.
TEST(ToLowerSpaceless, NormalisesCaseBlanksAndQuotes)
{
    const struct
    {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain", "brelo", "brelo"},
        {"upper case", "BRELO Q-ARC", "breloq-arc"},
        {"every white-space byte", " a\tb\nc\vd\fe\rf ", "abcdef"},
        {"both quotes", "\"Brelo's\"", "brelos"},
        {"punctuation kept", "Q-Arc.2_00/x", "q-arc.2_00/x"},
        {"other ASCII unchanged", "@[`{\x7F", "@[`{\x7F"},
        // Bytes of 0x80 and above pass as they are: UTF-8 letters are not folded.
        {"UTF-8 bytes unchanged", "\xC3\x84" "B\xC3\xA4", "\xC3\x84" "b\xC3\xA4"},
        {"only dropped bytes", " \"'\t ", ""},
        {"empty", "", ""},
    };
    // Each failure names its case, because the whole table runs in one test.
    for (const auto& c: cases)
        EXPECT_EQ(EngineManifestHelper::toLowerSpaceless(c.input), c.expected) << "case: " << c.name;
}

// One loaded manifest drives both tables. The vendor entry "ab" is compared as a prefix of the
// normalised vendor, while model entries must equal the normalised model exactly. Both the
// supported and the partly supported model lists answer the model query.
TEST_F(CompatibilityStoreTest, VendorIsPrefixTestAndModelIsExactTest)
{
    ASSERT_TRUE(EngineManifestHelper::loadManifest(manifest("m.json", R"({
        "supportedCameraVendors": ["ab"],
        "supportedCameraModels": ["QArc-200", "Kamer\u00e4"],
        "partlySupportedCameraModels": ["X 1"]
    })")));

    // "Ab Cd" normalises to "abcd", which starts with "ab", so it passes. "Cd Ab" becomes "cdab"
    // and fails, and "a" is shorter than the entry, so it fails as well.
    const struct
    {
        const char* name;
        std::string vendor;
        bool expected;
    } vendors[] = {
        {"same", "ab", true},
        {"upper case", "AB", true},
        {"longer", "abc", true},
        {"with blank", "Ab Cd", true},
        {"with quotes and tab", "'A\t\"b'", true},
        {"prefix not at start", "Cd Ab", false},
        {"shorter than entry", "a", false},
        {"empty", "", false},
    };
    for (const auto& c: vendors)
        EXPECT_EQ(EngineManifestHelper::isVendorSupported(c.vendor), c.expected) << "case: " << c.name;

    // " Q ARC-200 " normalises to "qarc-200", equal to the lower-cased entry. Dropping the hyphen
    // or the digits breaks equality, because punctuation is kept and the test is exact. Bytes
    // above 0x80 are never folded, so only the same-case bytes match the entry's UTF-8 form.
    const struct
    {
        const char* name;
        std::string model;
        bool expected;
    } models[] = {
        {"same", "qarc-200", true},
        {"case and blanks", " Q ARC-200 ", true},
        {"hyphen counts", "qarc200", false},
        {"point counts", "qarc.200", false},
        {"longer than entry", "qarc-2000", false},
        {"shorter than entry", "qarc-20", false},
        {"partly supported only", "x1", true},
        {"UTF-8 letter same case", "KAMER\xC3\xA4", true},
        {"UTF-8 letter other case", "KAMER\xC3\x84", false},
        {"empty", "", false},
    };
    for (const auto& c: models)
        EXPECT_EQ(EngineManifestHelper::isModelSupported(c.model), c.expected) << "case: " << c.name;
}

// The only entry consists of blanks and quotes, so it normalises to the empty string. The empty
// string is a prefix of every normalised vendor, including an empty one.
TEST_F(CompatibilityStoreTest, EmptyVendorEntrySupportsEveryVendor)
{
    ASSERT_TRUE(EngineManifestHelper::loadManifest(
        manifest("m.json", R"({"supportedCameraVendors": [" '\" "]})")));

    EXPECT_TRUE(EngineManifestHelper::isVendorSupported("Anything"));
    EXPECT_TRUE(EngineManifestHelper::isVendorSupported(""));
}

// With no entries, no vendor passes, not even the empty one, so the prefix test needs at least one
// stored entry. clearManifest then empties all three lists, and none of the values loaded before
// is found any longer.
TEST_F(CompatibilityStoreTest, EmptyStoreAndClearedStoreSupportNothing)
{
    EXPECT_FALSE(EngineManifestHelper::isVendorSupported(""));
    EXPECT_FALSE(EngineManifestHelper::isModelSupported(""));

    ASSERT_TRUE(EngineManifestHelper::loadManifest(manifest("m.json",
        R"({"supportedCameraVendors": ["b"], "supportedCameraModels": ["m"],
            "partlySupportedCameraModels": ["p"]})")));
    ASSERT_TRUE(EngineManifestHelper::isVendorSupported("b"));

    EngineManifestHelper::clearManifest();

    // The loop also tries the empty string, which would pass if an empty vendor entry had been
    // left behind.
    for (const std::string text: {"b", "m", "p", ""})
    {
        EXPECT_FALSE(EngineManifestHelper::isVendorSupported(text)) << "case: " << text;
        EXPECT_FALSE(EngineManifestHelper::isModelSupported(text)) << "case: " << text;
    }
}

// A successful load writes exactly two lines in this order, each ending with the path as it was
// given.
TEST_F(CompatibilityStoreTest, LoadedFileLogsOpenedAndLoaded)
{
    const std::string path = manifest("m.json", R"({"supportedCameraVendors": ["b"]})");

    EXPECT_TRUE(EngineManifestHelper::loadManifest(path));

    EXPECT_THAT(m_log.messages(), ElementsAre(
        "Successfully opened manifest file: " + path,
        "Successfully loaded manifest file: " + path));
    std::string prefix;
    std::string tag;
    // Only the prefix and the tag of the first line are checked; the two null pointers ask
    // splitLogLine to skip the fields they stand for.
    ASSERT_TRUE(test::splitLogLine(m_log.lines().at(0), &prefix, &tag, nullptr, nullptr));
    EXPECT_EQ(prefix, "[engine_compatible_manifest] ");
    EXPECT_EQ(tag, "manifest");
}

// A file that cannot be opened yields false and the single open-failure line; no parse is
// attempted, so no parse-error line appears.
TEST_F(CompatibilityStoreTest, MissingFileIsNotLoaded)
{
    const std::string path = m_dir.file("missing.json");

    EXPECT_FALSE(EngineManifestHelper::loadManifest(path));

    EXPECT_THAT(m_log.messages(), ElementsAre("Failed to open manifest file: " + path));
}

// Only the first JSON value of a file is read, and anything after it is ignored, even a second
// object. The leading byte-order mark is skipped. A first value that is not an object, or a member
// with the wrong type or wrong-case name, still counts as loaded but merges nothing.
TEST_F(CompatibilityStoreTest, FirstValueIsReadAndTheRestIgnored)
{
    const struct
    {
        const char* name;
        std::string content;
        bool vendorMerged;
    } cases[] = {
        {"object", R"({"supportedCameraVendors": ["v"]})", true},
        {"text after the object", R"({"supportedCameraVendors": ["v"]} not json {)", true},
        {"second object after", R"({"supportedCameraVendors": ["v"]}{"supportedCameraVendors": ["w"]})", true},
        {"byte-order mark", "\xEF\xBB\xBF" R"({"supportedCameraVendors": ["v"]})", true},
        {"array", R"(["v"])", false},
        {"string", R"("v")", false},
        {"number", "42", false},
        {"member not an array", R"({"supportedCameraVendors": "v"})", false},
        {"member name case differs", R"({"SupportedCameraVendors": ["v"]})", false},
    };
    for (const auto& c: cases)
    {
        // The store is shared by the whole process, so each case clears it first. Otherwise the
        // "v" merged by an earlier case would make a later case that expects false pass or fail
        // for the wrong reason.
        EngineManifestHelper::clearManifest();
        m_log.clear();
        const std::string path = manifest("m.json", c.content);

        EXPECT_TRUE(EngineManifestHelper::loadManifest(path)) << "case: " << c.name;

        EXPECT_EQ(EngineManifestHelper::isVendorSupported("v"), c.vendorMerged) << "case: " << c.name;
        // "w" appears only in the second object, so it being absent shows that reading stopped
        // after the first value.
        EXPECT_FALSE(EngineManifestHelper::isVendorSupported("w")) << "case: " << c.name;
        EXPECT_EQ(m_log.count("Successfully loaded manifest file: " + path), 1) << "case: " << c.name;
    }
}

// A file that is empty, blank, commented, truncated or not JSON yields false after the open line
// and one parse-error line. The store is left without the vendor, even where the broken text names
// it.
TEST_F(CompatibilityStoreTest, SyntaxErrorIsReportedAndNothingMerged)
{
    const struct
    {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"blanks only", "  \n\t "},
        {"comment", "// vendors\n{\"supportedCameraVendors\": [\"v\"]}"},
        {"trailing comma", R"({"supportedCameraVendors": ["v",]})"},
        {"truncated", R"({"supportedCameraVendors": ["v")"},
        {"not json", "vendors: v"},
    };
    for (const auto& c: cases)
    {
        m_log.clear();
        const std::string path = manifest("bad.json", c.content);

        // No clear is needed between cases, because no case in this table can merge "v".
        EXPECT_FALSE(EngineManifestHelper::loadManifest(path)) << "case: " << c.name;

        EXPECT_THAT(m_log.messages(), ElementsAre(
            "Successfully opened manifest file: " + path,
            "JSON parse error in " + path + ": " + libraryParseError(path)))
            << "case: " << c.name;
        EXPECT_FALSE(EngineManifestHelper::isVendorSupported("v")) << "case: " << c.name;
    }
}

// A mistyped value that the loader reads as a string, object or boolean escapes loadManifest as
// the library's exception rather than as false. Vendor and model entries must be strings. In an
// eventTypes entry whose internalName is "PEA", the id, name, restricted flag and group are typed,
// and group accepts any number or a boolean. Entries of other kinds, non-object entries and a
// non-array eventTypes are passed over.
TEST_F(CompatibilityStoreTest, WronglyTypedValuesPropagate)
{
    enum class Outcome { loaded, typeError, rangeError };
    const struct
    {
        const char* name;
        std::string content;
        Outcome expected;
    } cases[] = {
        {"vendor number", R"({"supportedCameraVendors": ["a", 5]})", Outcome::typeError},
        {"model object", R"({"supportedCameraModels": [{}]})", Outcome::typeError},
        {"partly supported null", R"({"partlySupportedCameraModels": [null]})", Outcome::typeError},
        {"internalName number", R"({"eventTypes": [{"internalName": 5}]})", Outcome::typeError},
        {"PEA id number", R"({"eventTypes": [{"internalName": "PEA", "id": 5}]})", Outcome::typeError},
        {"PEA name array", R"({"eventTypes": [{"internalName": "PEA", "name": []}]})", Outcome::typeError},
        {"PEA restricted number", R"({"eventTypes": [{"internalName": "PEA", "restricted": 1}]})", Outcome::typeError},
        {"PEA group text", R"({"eventTypes": [{"internalName": "PEA", "group": "1"}]})", Outcome::typeError},
        {"PEA group fraction", R"({"eventTypes": [{"internalName": "PEA", "group": 2.5}]})", Outcome::loaded},
        {"PEA group boolean", R"({"eventTypes": [{"internalName": "PEA", "group": true}]})", Outcome::loaded},
        {"PEA well typed", R"({"eventTypes": [{"internalName": "PEA", "id": "i", "name": "n", "restricted": false, "group": 1}]})", Outcome::loaded},
        {"VFD group text", R"({"eventTypes": [{"internalName": "VFD", "group": "1"}]})", Outcome::loaded},
        {"entry a number", R"({"eventTypes": [5, "PEA"]})", Outcome::loaded},
        {"entry without internalName", R"({"eventTypes": [{"id": 5}]})", Outcome::loaded},
        {"eventTypes not an array", R"({"eventTypes": {"internalName": 5}})", Outcome::loaded},
        {"number too large for a double", R"({"unused": 1e400})", Outcome::rangeError},
    };
    for (const auto& c: cases)
    {
        const std::string path = manifest("m.json", c.content);
        // Each outcome needs its own assertion, because EXPECT_THROW takes the exception type at
        // compile time.
        switch (c.expected)
        {
            case Outcome::loaded:
                EXPECT_TRUE(EngineManifestHelper::loadManifest(path)) << "case: " << c.name;
                break;
            case Outcome::typeError:
                EXPECT_THROW(EngineManifestHelper::loadManifest(path), nlohmann::json::type_error)
                    << "case: " << c.name;
                break;
            case Outcome::rangeError:
                EXPECT_THROW(EngineManifestHelper::loadManifest(path), nlohmann::json::out_of_range)
                    << "case: " << c.name;
                break;
        }
    }
}

// A PEA group is converted to a 32-bit integer. A fraction is truncated towards zero first, so
// 2147483647.9 becomes 2147483647 and loads, while 2147483648.0 is one too many and fails. The
// error text quotes the value as the library prints it back: 1e300 as "1e+300", 3e9 as
// "3000000000.0", and integers as their digits.
TEST_F(CompatibilityStoreTest, PeaGroupOutsideTheIntegerRangeIsARangeError)
{
    // The expected message is assembled from the fixed code-406 lead, the number's printed form
    // and the range suffix.
    const std::string outside = "[json.exception.out_of_range.406] \"group\" ";
    const std::string range = " is outside the 32-bit integer range";
    const struct
    {
        const char* name;
        std::string group;
        std::string error; //< Empty: the file loads.
    } cases[] = {
        {"largest integer", "2147483647", ""},
        {"smallest integer", "-2147483648", ""},
        // A fraction is cut towards zero, so these still end inside the range.
        {"fraction below the top", "2147483647.9", ""},
        {"fraction above the bottom", "-2147483648.9", ""},
        {"small fraction", "2.5", ""},
        {"boolean", "true", ""},
        {"huge", "1e300", outside + "1e+300" + range},
        {"huge negative", "-1e300", outside + "-1e+300" + range},
        {"float just above", "3e9", outside + "3000000000.0" + range},
        {"float at the top plus one", "2147483648.0", outside + "2147483648.0" + range},
        {"float at the bottom minus one", "-2147483649.0", outside + "-2147483649.0" + range},
        {"unsigned just above", "2147483648", outside + "2147483648" + range},
        {"unsigned far above", "3000000000", outside + "3000000000" + range},
        {"largest unsigned", "18446744073709551615", outside + "18446744073709551615" + range},
        {"integer just below", "-2147483649", outside + "-2147483649" + range},
    };
    for (const auto& c: cases)
    {
        const std::string path = manifest("m.json",
            R"({"eventTypes": [{"internalName": "PEA", "group": )" + c.group + "}]}");
        // An empty expected error means the value must load; such cases skip the exception check.
        if (c.error.empty())
        {
            EXPECT_TRUE(EngineManifestHelper::loadManifest(path)) << "case: " << c.name;
            continue;
        }
        // try/catch is used instead of EXPECT_THROW because the exact message text must be
        // compared; ADD_FAILURE catches the case where nothing is thrown.
        try
        {
            EngineManifestHelper::loadManifest(path);
            ADD_FAILURE() << "no error, case: " << c.name;
        }
        catch (const nlohmann::json::out_of_range& e)
        {
            EXPECT_EQ(e.what(), c.error) << "case: " << c.name;
        }
    }

    // Only PEA entries are read: another entry's huge group passes.
    EXPECT_TRUE(EngineManifestHelper::loadManifest(manifest("vfd.json",
        R"({"eventTypes": [{"internalName": "VFD", "group": 1e300}]})")));
}

// The vendor list is merged entry by entry, so the two strings before the number stay stored when
// the type error is thrown. The rest of that list, the file's model list and the whole of the
// later file are never reached. No loaded line is written.
TEST_F(CompatibilityStoreTest, TypeErrorKeepsWhatWasMergedAndEndsTheLoad)
{
    const std::string bad = manifest("bad.json",
        R"({"supportedCameraVendors": ["first", "second", 3, "fourth"],
            "supportedCameraModels": ["model"]})");
    const std::string later = manifest("later.json", R"({"supportedCameraVendors": ["later"]})");

    // loadManifests works through the paths in order, and the exception leaves it at the first
    // file, so the later file is never opened.
    EXPECT_THROW(EngineManifestHelper::loadManifests({bad, later}), nlohmann::json::type_error);

    // The store's lock was released when the error left: these tests would block otherwise.
    EXPECT_TRUE(EngineManifestHelper::isVendorSupported("first"));
    EXPECT_TRUE(EngineManifestHelper::isVendorSupported("second"));
    EXPECT_FALSE(EngineManifestHelper::isVendorSupported("fourth"));
    EXPECT_FALSE(EngineManifestHelper::isModelSupported("model"));
    EXPECT_FALSE(EngineManifestHelper::isVendorSupported("later"));
    EXPECT_THAT(m_log.messages(), ElementsAre("Successfully opened manifest file: " + bad));
}

// An empty list reports success. A missing or unparsable file makes the overall result false, but
// the files after it are still loaded, so the good file's vendor is merged and its loaded line
// appears once.
TEST_F(CompatibilityStoreTest, LoadManifestsGoesOnAfterAFailedFile)
{
    const std::string missing = m_dir.file("missing.json");
    const std::string broken = manifest("broken.json", "{");
    const std::string good = manifest("good.json", R"({"supportedCameraVendors": ["good"]})");

    // Empty input returns true: there is no file whose failure could make the result false.
    EXPECT_TRUE(EngineManifestHelper::loadManifests({}));
    EXPECT_FALSE(EngineManifestHelper::loadManifests({missing, broken, good}));

    EXPECT_TRUE(EngineManifestHelper::isVendorSupported("good"));
    EXPECT_EQ(m_log.count("Successfully loaded manifest file: " + good), 1);
}

// Several files merge into the one store, and their entries are normalised, so "Q-Arc 200" matches
// the query "q-arc200". An entry that appears in both files is kept once.
TEST_F(CompatibilityStoreTest, FilesMergeIntoOneStore)
{
    const std::string vendors = manifest("vendors.json", R"({"supportedCameraVendors": ["Brelo"]})");
    const std::string models = manifest("models.json",
        R"({"supportedCameraModels": ["Q-Arc 200"], "supportedCameraVendors": ["Brelo"]})");

    EXPECT_TRUE(EngineManifestHelper::loadManifests({vendors, models}));

    EXPECT_TRUE(EngineManifestHelper::isVendorSupported("BRELO"));
    EXPECT_TRUE(EngineManifestHelper::isModelSupported("q-arc200"));
    // The mutex is taken only after the query calls, because they lock it themselves, and a
    // std::mutex already held by this thread would deadlock them.
    const std::lock_guard<std::mutex> lock(
        nx::vms_server_plugins::analytics::Vigrel::ManifestStorage::storageMutex);
    // Read under the lock, because the store is process-wide state shared with the query
    // functions.
    EXPECT_EQ(nx::vms_server_plugins::analytics::Vigrel::ManifestStorage::supportedVendors.size(), 1u)
        << "equal entries are stored once";
}

} // namespace

#include "Network/netUtils.h"

#include "Network/xml_reading.h"
#include "log.h"

namespace netUtils {

const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

const std::string kLogTag = "netUtils";

using nx::vms_server_plugins::analytics::Vigrel::escapeForLog;

} // namespace

std::string preprocessXmlData(const std::string& input)
{
    std::string text = input;
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);

    const auto firstNonBlank = text.find_first_not_of(" \t\r\n");
    if (firstNonBlank != std::string::npos && firstNonBlank != 0)
        text.erase(0, firstNonBlank);

    if (text.empty() || text[0] != '<')
    {
        const auto firstTag = text.find('<');
        if (firstTag != std::string::npos)
            text.erase(0, firstTag);
    }
    return text;
}

namespace xml {

// Lives here so that the parsers' failure lines carry this source's print prefix.
const Element* openDocument(const std::string& input, tinyxml2::XMLDocument& document,
    std::string* preprocessed)
{
    std::string text = preprocessXmlData(input);
    const tinyxml2::XMLError result = document.Parse(text.c_str());
    if (preprocessed)
        *preprocessed = std::move(text); //< The document holds its own copy.
    if (result != tinyxml2::XML_SUCCESS)
    {
        // The library's error text quotes parts of the document: both lines carry camera text.
        VIGREL_LOG(kLogTag, "Failed to parse XML data: " + escapeForLog(document.ErrorStr()));
        VIGREL_DEBUG_LOG(kLogTag, "XML data: " + escapeForLog(input.c_str()));
        return nullptr;
    }
    const Element* root = document.FirstChildElement();
    if (!root)
        VIGREL_LOG(kLogTag, "Invalid XML format: No root element.");
    return root;
}

} // namespace xml

} // namespace netUtils

#pragma once

// Texts of the camera protocol shared by the camera link and the analytics integration.

#include <string>

/** The camera's target-type words; compared exactly, case-sensitively. */
const std::string kStringPerson = "person";
const std::string kStringCar = "car";
const std::string kStringMotor = "motor";

/** The XML namespace of the camera's API, the same in every body the plugin sends. */
const std::string kCameraApiNamespace = "http://www.brelo-ipc.com/ver10";

/** The unsubscription body: prefix, the subscription's server address, suffix. */
const std::string kUnsubscribeRequestBodyPrefix =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config version=\"1.7\" xmlns=\"" + kCameraApiNamespace + "\">\n"
    "    <serverAddress><![CDATA[";

const std::string kUnsubscribeRequestBodySuffix =
    "]]></serverAddress>\n"
    "    <unsubscribeList>\n"
    "        <item>\n"
    "            <smartType>PEA</smartType>\n"
    "            <subscribeRelation>ALARM_FEATURE</subscribeRelation>\n"
    "        </item>\n"
    "    </unsubscribeList>\n"
    "    <generalSubscribe>\n"
    "        <subscribeRelation>trajectory</subscribeRelation>\n"
    "    </generalSubscribe>\n"
    "</config>\n";

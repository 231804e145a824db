#pragma once

// Real-shaped camera documents: the configuration answers and the documents pushed on the long
// connection. Every document has the root `config` with version="1.7" and the camera API's
// namespace, and ends with "</config>" and a line feed.

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {
namespace documents {

extern const char* const kNamespace;

struct Point
{
    int x = 0;
    int y = 0;
};

struct Box
{
    Point topLeft;
    Point bottomRight;
};

/** A crossing line of the tripwire configuration; direction is the camera's word. */
struct Line
{
    Point start;
    Point end;
    std::string direction = "rightortop"; //< "rightortop", "leftorbotton" or "none".
};

/** An intrusion area of the perimeter configuration. */
struct Region
{
    std::vector<Point> points;
};

struct VfdSettings
{
    bool enabled = true;
    std::string detectAlarmMode = "alarmOnce";
    int alarmHoldTime = 5;
    int maxFaceFrame = 5000;
    int minFaceFrame = 300;
    Box region{{1000, 1000}, {9000, 9000}};
};

/** The header fields that the pushed analytics documents carry. */
struct Header
{
    int channel = 1; //< Camera channel, counted from 1.
    std::string mac = "00:1A:2B:3C:4D:5E";
    std::string deviceName = "Brelo IPC";
    std::string subscribeOption = "ALARM_FEATURE";
    std::int64_t currentTime = 0; //< Microseconds since 1970; 0: now.
};

struct Target
{
    std::string type = "person"; //< "person", "car", "motor" or any other word.
    int id = 1;
    Box box{{4000, 4000}, {5000, 6000}};
    /** Carries its type inside targetImageData (with an image) instead of beside it. */
    bool typeInImageData = false;
    int imageBytes = 0; //< > 0: a targetImageData element with an image of this size.
};

struct Face
{
    int targetId = 1;
    Box box{{4200, 2000}, {5200, 3500}};
    std::string age = "adult";
    std::string sex = "male";
    std::string glasses = "no";
    std::string wearMask = "no";
    int imageBytes = 0;
};

struct FaceMatch
{
    std::int64_t snapTime = 0; //< Microseconds since 1970; 0: now.
    int snapPicId = 1;
    int similarity = 92;
    int personId = 7;
    std::string personListType = "whiteList";
    std::string name = "Alice Example";
    std::string sex = "female";
    int age = 34;
    std::string tel = "+1 555 0100";
    std::string res = "visitor";
    int quality = 87;
    int imageBytes = 2048; //< Size of each of the two images (snapshot and enrolled photo).
};

/** One alarm state: element "tripwireAlarm", "perimeterAlarm", "vfdAlarm" or "vfdmatchAlarm". */
struct AlarmState
{
    std::string element;
    int id = 1; //< The channel the state belongs to.
    bool active = false;
};

struct DeviceInfo
{
    std::string deviceName = "Brelo IPC";
    std::string ipAddress = "127.0.0.1";
    std::string macAddress = "00:1A:2B:3C:4D:5E";
};

/** Rule changes: a crossing line with the numeric direction of the pushed documents. */
struct RuleLine
{
    Point start;
    Point end;
    int direct = 3;
};

// Configuration answers.
std::string portConfig(int longPollingPort, int httpPort = 80);
std::string tripwireConfig(const std::vector<Line>& lines, bool enabled = true);
std::string perimeterConfig(const std::vector<Region>& regions, bool enabled = true);
std::string vfdConfig(const VfdSettings& settings = VfdSettings());

// Pushed documents.
std::string targetList(const Header& header, const std::vector<Target>& targets);
std::string faceDetection(const Header& header, const std::vector<Face>& faces);
std::string faceMatch(const Header& header, const FaceMatch& match);
std::string alarmStatus(const std::vector<AlarmState>& alarms,
    const DeviceInfo& device = DeviceInfo(), const std::string& dataTime = "");
std::string ruleChange(int channel, const std::vector<Region>& regions,
    const std::vector<RuleLine>& lines, bool perimeterEnabled = true, bool tripwireEnabled = true);
std::string vfdRuleChange(int channel, const Box& rect, bool enabled = true);
std::string subscriptionAddress(const std::string& address);
/** The camera's answer to POST /SetUnSubscribe. */
std::string unsubscribeAnswer();

// Sample zones: two areas, two lines, the face box (also what the demo draws).
std::vector<Line> sampleLines();
std::vector<Region> sampleRegions();
std::vector<Target> sampleTargets();

/** Base64 text of a deterministic image-like payload of `bytes` bytes. */
std::string imagePayload(int bytes);
/** Microseconds since 1970, the camera's time stamp. */
std::int64_t nowMicroseconds();
/** Local time as "YYYY-MM-DD hh:mm:ss", the alarm documents' dataTime. */
std::string nowText();

} // namespace documents
} // namespace camsim

#pragma once

// Plain records of what the camera answers and pushes. Every field resets to 0, false or
// empty (value-initialisation); a parser resets its record before it fills it.

#include <cstdint>
#include <string>
#include <vector>

struct Point
{
    int32_t x = 0;
    int32_t y = 0;
};

struct TripwireLine
{
    int32_t id = 0; //< Slot number plus one for a filled slot, 0 otherwise.
    std::string color; //< Never filled by the camera link.
    int32_t direction = 0; //< 1 both, 2 left or bottom, 3 right or top, 0 other.
    Point startPoint;
    Point endPoint;
};

struct TripwireConfig
{
    bool enabled = false;
    int32_t lineCount = 0;
    TripwireLine lines[4];
};

struct BoundaryInfo
{
    int32_t id = 0; //< Slot number plus one when the region has a point list, else 0.
    int32_t pointCount = 0;
    std::string color; //< Never filled by the camera link.
    std::vector<Point> points;
};

struct PerimeterConfig
{
    bool enabled = false;
    int32_t regionCount = 0;
    BoundaryInfo regions[4];
};

struct SmartVfdConfig
{
    bool enabled = false;
    std::string detectAlarmMode;
    int32_t alarmHoldTime = 0;
    int32_t maxFaceFrame = 0;
    int32_t minFaceFrame = 0;
    Point regionTopLeft;
    Point regionBottomRight;
};

struct TrajectoryResult
{
    std::string targetType;
    int32_t targetId = 0;
    Point topLeft;
    Point bottomRight;
};

struct PEAResult
{
    std::string xml; //< The document as parsed; for diagnostic output only.
    std::string smartType;
    std::string subscribeOption;
    int64_t currentTime = 0;
    std::string mac;
    std::string deviceName;
    std::vector<TrajectoryResult> targets;
};

struct VfdFaceInfo
{
    int32_t targetId = 0;
    Point leftTop;
    Point rightBottom;
    std::string age;
    std::string sex;
    std::string glasses;
    std::string wearMask;
    float featureScore = 0;
    int32_t eyeDist = 0;
    int32_t poseEstScore = 0;
    int32_t illumination = 0;
    int32_t faceLiveness = 0;
    int32_t completeness = 0;
    float comprehensiveScore = 0;
};

struct VfdDetectEvent
{
    std::string smartType;
    std::string subscribeOption;
    int64_t currentTime = 0;
    std::string mac;
    std::string deviceName;
    VfdFaceInfo face;
};

struct VfdMatchEvent
{
    std::string smartType;
    std::string subscribeOption;
    int64_t currentTime = 0;
    std::string mac;
    std::string deviceName;
    int32_t channelId = 0;
    int64_t snapTime = 0;
    int32_t snapPicId = 0;
    int32_t similarity = 0;
    int32_t personId = 0;
    std::string personListType;
    std::string name;
    std::string sex;
    int32_t age = 0;
    std::string tel;
    std::string res;
    int32_t quality = 0;
};

struct AlarmInfo
{
    int32_t type = 0; //< 0 tripwire, 1 perimeter, 2 face detection, 3 face match.
    int32_t id = 0; //< The channel the state belongs to.
    bool active = false;
};

struct AlarmStatus
{
    std::vector<AlarmInfo> alarms;
    std::string dataTime;
    std::string deviceName;
    std::string ipAddress;
    std::string macAddress;
};

#pragma once

// The built-in demo: a camera with two intrusion areas, two crossing lines and the face box,
// through which persons, a car and a motorbike move on a loop. The plan is data; the driver
// pushes what the camera would see at each moment to every open long connection.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_sim.h"
#include "camera_sim_documents.h"

namespace camsim {

/** A target that walks along its waypoints at constant speed between startMs and endMs. */
struct DemoTrack
{
    std::string type;
    int id = 0;
    int width = 0; //< Box size in the camera grid (0 to 10000).
    int height = 0;
    int startMs = 0; //< Within the loop.
    int endMs = 0;
    std::vector<documents::Point> path; //< Box centres; at least two.
};

/**
 * Every kind of metadata comes within this time of each loop's start (the zones with the first
 * configuration answers): a run of 8 s, started a moment before the loop, sees all of it.
 */
constexpr int kDemoShowsEverythingWithinMs = 7000;

struct DemoPlan
{
    int periodMs = 8000; //< Length of the loop; it starts with the first long connection.
    int targetListIntervalMs = 200;
    int faceMatchIntervalMs = 2500; //< A face match at every multiple of this within the loop.
    int tripwireHoldMs = 2000; //< A crossing keeps the line alarm on this long.
    int faceMatchHoldMs = 1000;
    documents::Header header;
    documents::DeviceInfo device;
    std::vector<documents::Region> regions;
    std::vector<documents::Line> lines;
    documents::VfdSettings vfd;
    std::vector<DemoTrack> tracks;
    std::vector<documents::FaceMatch> people; //< Matched in turn.
};

struct DemoAlarms
{
    bool tripwire = false;
    bool perimeter = false;
    bool vfd = false;
    bool vfdMatch = false;

    bool operator==(const DemoAlarms& other) const;
    bool operator!=(const DemoAlarms& other) const { return !(*this == other); }
};

DemoPlan builtinDemoPlan();

/** The targets in view at `timeMs` (wrapped into the loop). */
std::vector<documents::Target> demoTargetsAt(const DemoPlan& plan, int timeMs);
/** The alarm states at `timeMs`, derived from where the targets are and what they crossed. */
DemoAlarms demoAlarmsAt(const DemoPlan& plan, int timeMs);
std::string demoAlarmDocument(const DemoPlan& plan, const DemoAlarms& alarms);
/** How many face matches are due by `timeMs`; the n-th (from 0) is of people[n % size]. */
int demoFaceMatchesDue(const DemoPlan& plan, int timeMs);

/** Answers the three rule requests with the plan's zones; long connections stay open. */
void applyDemoConfiguration(const DemoPlan& plan, CameraSimulator* simulator);

/** Pushes the plan's documents on its own thread, from start() until stop(). */
class DemoDriver
{
public:
    DemoDriver(CameraSimulator* simulator, DemoPlan plan);
    ~DemoDriver();

    DemoDriver(const DemoDriver&) = delete;
    DemoDriver& operator=(const DemoDriver&) = delete;

    void start();
    void stop();

private:
    void run();
    bool sleepUntil(std::chrono::steady_clock::time_point due);
    /** Waits for the first long connection; false when stopped first. */
    bool waitForViewer();
    void tick(int elapsedMs);

    CameraSimulator& m_simulator;
    const DemoPlan m_plan;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;

    // Touched by the driver thread only.
    DemoAlarms m_lastAlarms;
    int m_lastOpenConnections = 0;
    int m_matches = 0;
};

} // namespace camsim

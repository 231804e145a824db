/*
 * Turns a DemoPlan into what the simulated camera shows at each moment of its loop and pushes it
 * to the long connections. Target positions, alarm states and due face matches are computed purely
 * from the plan and a loop time, so equal times always give equal output. DemoDriver::start() runs
 * run() on its own thread: it polls openLongConnections() until a first viewer appears, then calls
 * tick() every targetListIntervalMs with the planned elapsed time. tick() formats targets, alarms
 * and matches through the documents functions and hands them to push(). stop() and sleepUntil()
 * share m_stopping under m_mutex and m_wake; the last-sent state is touched only by the driver
 * thread.
 */
#include "camera_sim_demo.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace camsim {

namespace {

using documents::Point;

// Upper bound of the coordinate grid; target boxes are clamped into 0..kGridMax, so a centre near
// an edge never yields coordinates outside it.
constexpr int kGridMax = 10000;
constexpr int kCrossingStepMs = 50; //< Resolution of the line-crossing test.

// Positions between waypoints are fractional, so interpolation and geometry use doubles; only the
// final box is rounded back to grid integers.
struct PointD
{
    double x = 0;
    double y = 0;
};

double distance(const Point& a, const Point& b)
{
    return std::hypot(double(b.x - a.x), double(b.y - a.y));
}

// Maps any time into 0..periodMs-1, negative times included: with periodMs 8000, 17500 becomes
// 1500 and -100 becomes 7900. A periodMs of 0 or less means no loop, so the time passes unchanged.
int wrap(const DemoPlan& plan, int timeMs)
{
    return plan.periodMs > 0 ? ((timeMs % plan.periodMs) + plan.periodMs) % plan.periodMs : timeMs;
}

/** The box centre of a track at a time within the loop; none while it is out of view. */
std::optional<PointD> centreAt(const DemoTrack& track, int loopMs)
{
    // Out of view before startMs, after endMs, with fewer than two waypoints or with an empty time
    // span; the last check also keeps the division below from dividing by zero.
    if (track.path.size() < 2 || loopMs < track.startMs || loopMs > track.endMs
        || track.endMs <= track.startMs)
    {
        return std::nullopt;
    }
    double total = 0;
    for (size_t i = 1; i < track.path.size(); ++i)
        total += distance(track.path[i - 1], track.path[i]);
    // Constant speed: the fraction of the time span elapsed equals the fraction of the total path
    // length covered. For track 102 (segments 4000 then 6800 long, 1000..6000 ms) at 3500 ms, half
    // of 10800 is 5400, so the centre lies 1400 into the second segment, at (5800, 4400).
    double remaining = total * (loopMs - track.startMs) / (track.endMs - track.startMs);
    for (size_t i = 1; i < track.path.size(); ++i)
    {
        const Point& a = track.path[i - 1];
        const Point& b = track.path[i];
        const double length = distance(a, b);
        // The last segment absorbs any rounding remainder; f is capped at 1, so the centre stays
        // at the final waypoint, and a zero-length segment yields its start point.
        if (remaining <= length || i + 1 == track.path.size())
        {
            const double f = length > 0 ? std::min(1.0, remaining / length) : 0;
            return PointD{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
        }
        remaining -= length;
    }
    return std::nullopt;
}

int clampToGrid(double value)
{
    return std::clamp(static_cast<int>(std::lround(value)), 0, kGridMax);
}

bool inside(const documents::Region& region, const PointD& p)
{
    // Even-odd ray casting: each edge that straddles the horizontal through p and lies to its
    // right toggles the result. The straddle test guarantees a.y != b.y before the division.
    // Callers pass only regions with points, since j starts at size() - 1.
    bool in = false;
    const auto& points = region.points;
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++)
    {
        const Point& a = points[i];
        const Point& b = points[j];
        if ((a.y > p.y) != (b.y > p.y)
            && p.x < double(b.x - a.x) * (p.y - a.y) / double(b.y - a.y) + a.x)
        {
            in = !in;
        }
    }
    return in;
}

double side(const PointD& a, const PointD& b, const PointD& p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

bool crosses(const documents::Line& line, const PointD& from, const PointD& to)
{
    const PointD a{double(line.start.x), double(line.start.y)};
    const PointD b{double(line.end.x), double(line.end.y)};
    // Only a proper crossing counts: the step's endpoints lie on opposite sides of the line, and
    // the line's endpoints on opposite sides of the step. Touching the line or running along it
    // does not.
    return side(a, b, from) * side(a, b, to) < 0 && side(from, to, a) * side(from, to, b) < 0;
}

bool anyInside(const DemoPlan& plan, int loopMs, const std::vector<documents::Region>& regions)
{
    // True as soon as any visible track centre lies in any non-empty region; the track's box size
    // plays no part.
    for (const DemoTrack& track: plan.tracks)
    {
        const auto centre = centreAt(track, loopMs);
        if (!centre)
            continue;
        for (const auto& region: regions)
        {
            if (!region.points.empty() && inside(region, *centre))
                return true;
        }
    }
    return false;
}

bool crossedRecently(const DemoPlan& plan, int loopMs)
{
    for (const DemoTrack& track: plan.tracks)
    {
        // Scans the last tripwireHoldMs in kCrossingStepMs steps, so one crossing keeps the alarm
        // on for about that long. loopMs is already wrapped, so the window never reaches back into
        // the previous loop; steps with either end out of view are skipped.
        const int from = std::max(track.startMs, loopMs - plan.tripwireHoldMs);
        for (int t = from; t + kCrossingStepMs <= loopMs; t += kCrossingStepMs)
        {
            const auto a = centreAt(track, t);
            const auto b = centreAt(track, t + kCrossingStepMs);
            if (!a || !b)
                continue;
            for (const auto& line: plan.lines)
            {
                if (crosses(line, *a, *b))
                    return true;
            }
        }
    }
    return false;
}

documents::Region boxRegion(const documents::Box& box)
{
    // Corners go in order around the rectangle (top-left, top-right, bottom-right, bottom-left),
    // because inside() needs edges that follow the outline.
    return {{box.topLeft, {box.bottomRight.x, box.topLeft.y}, box.bottomRight,
        {box.topLeft.x, box.bottomRight.y}}};
}

DemoTrack track(const char* type, int id, int width, int height, int startMs, int endMs,
    std::vector<Point> path)
{
    return {type, id, width, height, startMs, endMs, std::move(path)};
}

documents::FaceMatch person(int id, const char* listType, const char* name, const char* sex,
    int age, const char* remark)
{
    documents::FaceMatch match;
    match.personId = id;
    match.personListType = listType;
    match.name = name;
    match.sex = sex;
    match.age = age;
    match.res = remark;
    return match;
}

} // namespace

bool DemoAlarms::operator==(const DemoAlarms& other) const
{
    return tripwire == other.tripwire && perimeter == other.perimeter && vfd == other.vfd
        && vfdMatch == other.vfdMatch;
}

DemoPlan builtinDemoPlan()
{
    DemoPlan plan;
    plan.regions = documents::sampleRegions();
    plan.lines = documents::sampleLines();
    plan.vfd.region = {{3000, 1000}, {6000, 5000}};
    // Area 1 is the square 500..4500, area 2 the pentagon on the right, the face box
    // 3000..6000 x 1000..5000; line 1 runs across at y = 8000, line 2 down at x = 7000. Within
    // the first seconds of the loop a person crosses line 1 into area 1 and the face box,
    // another walks through area 2 and the face box and crosses line 1, the car drives through
    // area 2 and across line 1, the motorbike across line 2; every alarm goes on and off.
    plan.tracks = {
        track("person", 101, 600, 1600, 0, 4500,
            {{2000, 9800}, {2000, 6000}, {2500, 2500}, {4000, 200}}),
        track("person", 102, 600, 1600, 1000, 6000, {{9800, 3000}, {5800, 3000}, {5800, 9800}}),
        track("car", 201, 2000, 1400, 2000, 6500, {{9800, 4500}, {7500, 4500}, {7500, 9800}}),
        track("motor", 301, 1000, 1000, 3000, 7000, {{200, 8800}, {9800, 8800}}),
    };
    plan.people = {
        person(7, "whiteList", "Alice Example", "female", 34, "staff"),
        person(12, "blackList", "Bob Sample", "male", 41, "banned since 2024"),
        person(23, "whiteList", "Carol Demo", "female", 27, "visitor"),
    };
    return plan;
}

std::vector<documents::Target> demoTargetsAt(const DemoPlan& plan, int timeMs)
{
    const int loopMs = wrap(plan, timeMs);
    std::vector<documents::Target> targets;
    for (const DemoTrack& track: plan.tracks)
    {
        const auto centre = centreAt(track, loopMs);
        if (!centre)
            continue;
        documents::Target target;
        target.type = track.type;
        target.id = track.id;
        // The box is centred on the track position and clamped edge by edge, so near a border it
        // shrinks: person 101 at (2000, 9800) with height 1600 gets y 9000..10000, not
        // 9000..10600.
        target.box.topLeft = {clampToGrid(centre->x - track.width / 2.0),
            clampToGrid(centre->y - track.height / 2.0)};
        target.box.bottomRight = {clampToGrid(centre->x + track.width / 2.0),
            clampToGrid(centre->y + track.height / 2.0)};
        targets.push_back(target);
    }
    return targets;
}

DemoAlarms demoAlarmsAt(const DemoPlan& plan, int timeMs)
{
    const int loopMs = wrap(plan, timeMs);
    DemoAlarms alarms;
    // Perimeter and face-box states are instantaneous occupancy; only the tripwire state looks
    // back in time.
    alarms.perimeter = anyInside(plan, loopMs, plan.regions);
    alarms.tripwire = crossedRecently(plan, loopMs);
    alarms.vfd = anyInside(plan, loopMs, {boxRegion(plan.vfd.region)});
    // On for faceMatchHoldMs after each multiple of the interval, but not at loop start: with 2500
    // and 1000 it is on at 2500..3499, 5000..5999 and 7500..7999 within an 8000 ms loop.
    alarms.vfdMatch = plan.faceMatchIntervalMs > 0 && !plan.people.empty()
        && loopMs >= plan.faceMatchIntervalMs
        && loopMs % plan.faceMatchIntervalMs < plan.faceMatchHoldMs;
    return alarms;
}

std::string demoAlarmDocument(const DemoPlan& plan, const DemoAlarms& alarms)
{
    // All four alarm entries carry the header's channel as their id.
    const int id = plan.header.channel;
    return documents::alarmStatus({{"tripwireAlarm", id, alarms.tripwire},
                                      {"perimeterAlarm", id, alarms.perimeter},
                                      {"vfdAlarm", id, alarms.vfd},
                                      {"vfdmatchAlarm", id, alarms.vfdMatch}},
        plan.device);
}

int demoFaceMatchesDue(const DemoPlan& plan, int timeMs)
{
    const int interval = plan.faceMatchIntervalMs;
    if (interval <= 0 || plan.people.empty() || timeMs < 0)
        return 0;
    if (plan.periodMs <= 0)
        return timeMs / interval;
    // At the multiples of the interval within each loop, not at its start.
    const int perLoop = (plan.periodMs - 1) / interval;
    return timeMs / plan.periodMs * perLoop + std::min(perLoop, wrap(plan, timeMs) / interval);
}

void applyDemoConfiguration(const DemoPlan& plan, CameraSimulator* simulator)
{
    simulator->setAnswer("/GetSmartTripwireConfig", {200, documents::tripwireConfig(plan.lines)});
    simulator->setAnswer(
        "/GetSmartPerimeterConfig", {200, documents::perimeterConfig(plan.regions)});
    simulator->setAnswer("/GetSmartVfdConfig", {200, documents::vfdConfig(plan.vfd)});
    // No pieces, and the connection is kept open and silent, so every document a viewer gets comes
    // from the driver's push().
    LongPollScript script;
    script.end = StreamEnd::KeepOpenSilent;
    simulator->setLongPollScript(script);
}

DemoDriver::DemoDriver(CameraSimulator* simulator, DemoPlan plan):
    m_simulator(*simulator), m_plan(std::move(plan))
{
}

DemoDriver::~DemoDriver()
{
    stop();
}

void DemoDriver::start()
{
    // A running driver is left alone. After stop() has joined the thread, start() may run it
    // again, since m_stopping is reset first.
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
    }
    m_thread = std::thread([this] { run(); });
}

void DemoDriver::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex before notifying, so a sleepUntil() about to wait sees it and does
        // not sleep through a full interval.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool DemoDriver::sleepUntil(std::chrono::steady_clock::time_point due)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_until with a predicate returns the predicate's value, so this is true when the deadline
    // passed without a stop and false once stopping.
    return !m_wake.wait_until(lock, due, [this] { return m_stopping; });
}

bool DemoDriver::waitForViewer()
{
    const auto interval = std::chrono::milliseconds(std::max(1, m_plan.targetListIntervalMs));
    // The first check is immediate and later ones follow every target-list interval; the interval
    // is at least 1 ms, so due always advances.
    for (auto due = std::chrono::steady_clock::now(); sleepUntil(due); due += interval)
    {
        if (m_simulator.openLongConnections() > 0)
            return true;
    }
    return false;
}

void DemoDriver::run()
{
    // The loop starts with its first viewer, who thus sees it from its beginning.
    if (!waitForViewer())
        return;
    const auto interval = std::chrono::milliseconds(std::max(1, m_plan.targetListIntervalMs));
    const auto begin = std::chrono::steady_clock::now();
    // Deadlines advance from begin by whole intervals rather than from the wake-up time, so ticks
    // do not drift. The elapsed time passed on is the planned one (0, 200, 400 ms ...), which
    // keeps the output a function of the plan alone.
    for (auto due = begin; sleepUntil(due); due += interval)
    {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(due - begin).count();
        tick(static_cast<int>(elapsed));
    }
}

void DemoDriver::tick(int elapsedMs)
{
    const std::vector<documents::Target> targets = demoTargetsAt(m_plan, elapsedMs);
    // An empty target list is not pushed.
    if (!targets.empty())
        m_simulator.push(documents::targetList(m_plan.header, targets));

    // A new connection learns the alarm states at once, the others when they change.
    const int open = m_simulator.openLongConnections();
    const DemoAlarms alarms = demoAlarmsAt(m_plan, elapsedMs);
    // Alarm documents go to every connection, so a new viewer's arrival also re-sends the
    // unchanged state to the others. Only a rise in the count triggers this; a drop does not.
    if (alarms != m_lastAlarms || open > m_lastOpenConnections)
        m_simulator.push(demoAlarmDocument(m_plan, alarms));
    m_lastAlarms = alarms;
    m_lastOpenConnections = open;

    // At most one match per tick; if several are due, they follow on later ticks. snapPicId counts
    // matches from 1, and people are taken in turn.
    if (m_matches < demoFaceMatchesDue(m_plan, elapsedMs))
    {
        documents::FaceMatch match = m_plan.people[m_matches % m_plan.people.size()];
        match.snapPicId = ++m_matches;
        m_simulator.push(documents::faceMatch(m_plan.header, match));
    }
}

} // namespace camsim

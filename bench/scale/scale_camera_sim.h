#pragma once

// Many simulated cameras in one process for the scale bench: per camera an HTTP port (the
// configuration requests) and a long-poll port (subscription, unsubscription), all served by one
// epoll thread that speaks just enough HTTP/1.1 for the plugin's requests. Each subscribed long
// connection gets the camera's target list at a fixed rate; documents are counted per camera
// once their last byte has been written to the socket.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace scalebench {

struct CameraSimOptions
{
    int cameras = 64;
    double documentsPerSecond = 10; //< Per subscribed long connection.
    /** A connection whose unwritten data exceeds this gets no new document (counted skipped). */
    size_t backlogLimitBytes = 1024 * 1024;
    /** /SetUnSubscribe is taken and never answered: the connection stays open and silent. */
    bool silentUnsubscribe = false;
};

struct CameraCounts
{
    int64_t sent = 0; //< Documents written whole.
    int64_t skipped = 0; //< Due while the connection was backed up.
    int64_t unwritten = 0; //< Queued, then lost with their connection.
    int subscriptions = 0;
    int unsubscriptions = 0;
};

class ScaleCameraSim
{
public:
    explicit ScaleCameraSim(const CameraSimOptions& options);
    ~ScaleCameraSim(); //< Stops the loop and closes every socket.

    ScaleCameraSim(const ScaleCameraSim&) = delete;
    ScaleCameraSim& operator=(const ScaleCameraSim&) = delete;

    /** Binds every port and starts the loop; false (with `error`) when a port cannot be had. */
    bool start(std::string* error);

    int httpPort(int camera) const;
    /** The document each camera pushes (the same every time). */
    const std::string& document(int camera) const;

    /** Cameras with at least one subscription so far. */
    int subscribedCameras() const;
    int openLongConnections() const;
    /** Ends the pushes; queued data is still written. */
    void stopSending();
    /** Documents queued on some connection and not yet written whole. */
    int64_t pendingDocuments() const;
    CameraCounts counts(int camera) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace scalebench

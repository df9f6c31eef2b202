// What the client library needs of the mobile service: AT transactions on the
// module's port, the kept URCs, background jobs and the router-side stores.
//
// The library talks to cellsvcd over its socket (socket_backend); unit tests of the
// router programs plug in a ScriptedBackend instead (scripted.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cellsvc/proto.h"

namespace cellsvc {

struct AtReply {
    AtStatus status = AtStatus::Down;
    std::string text;  // reply lines with their CR LF, final result line included
};

enum class UrcMode { Last, Take, Clear };

enum class JobOp { Start, Get, Cancel };
enum class JobState { None, Running, Done, Failed };

struct JobReply {
    JobState state = JobState::None;
    int age_s = 0;  // seconds since a finished job ended
    std::string text;
};

// Held while it lives: one router-side store taken for a read-modify-write, across
// processes (two readers of the SMS database must not both take the same messages).
class StoreLock {
public:
    virtual ~StoreLock() = default;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Every call returns false when the service did not answer within timeout_ms.
    virtual bool at(const std::string& line, int timeout_ms, AtReply& out) = 0;
    virtual bool urc(UrcMode mode, const std::string& prefix, int timeout_ms, bool& found,
                     std::string& text) = 0;
    // A started job's command may wait up to 200 s for the port and its answer.
    virtual bool job(JobOp op, const std::string& name, const std::string& line, int timeout_ms,
                     JobReply& out) = 0;
    // Starts a job whose command may wait up to job_ms, from now, for the port and
    // its answer (a step queued behind a long one needs that one's time too).
    virtual bool start_job(const std::string& name, const std::string& line, int job_ms,
                           int timeout_ms, JobReply& out) {
        (void)job_ms;
        return job(JobOp::Start, name, line, timeout_ms, out);
    }
    // keys empty: every key of the store.
    virtual bool get(const std::string& store, const std::vector<std::string>& keys, int timeout_ms,
                     std::map<std::string, std::string>& out) = 0;
    // An empty value removes the key.
    virtual bool set(const std::string& store, const std::map<std::string, std::string>& kv,
                     int timeout_ms) = 0;
    // Asks the service to end cleanly once it has answered.
    virtual bool exit_service(int timeout_ms) = 0;
    // Waits at most timeout_ms for the store's lock; null when it was not had by then.
    virtual std::unique_ptr<StoreLock> lock_store(const std::string& store, int timeout_ms) = 0;
    // The last call was turned away because every client slot of the service was taken.
    virtual bool busy() const { return false; }
};

// The service at its socket (a device path).
std::shared_ptr<Backend> socket_backend(const std::string& socket_path = kServiceSocket);

// The backend every CMobileClient and plain function uses from now on (tests).
void set_default_backend(std::shared_ptr<Backend> b);
std::shared_ptr<Backend> default_backend();

}  // namespace cellsvc

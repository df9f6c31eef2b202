// A mobile service that answers AT commands from a table, for unit tests of the
// router programs: no module, no daemon.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libcellsvc/backend.h"

namespace cellsvc {

class ScriptedBackend : public Backend {
public:
    // Answers `line` (exact, or a prefix when it ends in '*') with `reply`: the lines
    // the module sends, CR LF between them, final result last. Rows are tried in the
    // order added; a row with times > 0 is used up after that many answers.
    void on(const std::string& line, const std::string& reply, int times = 0);
    // A command with no row gets no answer (a time-out).
    void add_urc(const std::string& text);
    // Lines sent, in order.
    std::vector<std::string> sent() const;
    void clear_sent();
    std::map<std::string, std::string> store(const std::string& name) const;
    void set_store(const std::string& name, const std::map<std::string, std::string>& kv);
    // Reads of the store fail (no answer) while set, as when the service is gone.
    void fail_store_reads(const std::string& name, bool fail = true);
    // Set once a client asked the service to end.
    bool exit_requested() const;

    bool at(const std::string& line, int timeout_ms, AtReply& out) override;
    bool urc(UrcMode mode, const std::string& prefix, int timeout_ms, bool& found,
             std::string& text) override;
    bool job(JobOp op, const std::string& name, const std::string& line, int timeout_ms,
             JobReply& out) override;
    bool get(const std::string& store, const std::vector<std::string>& keys, int timeout_ms,
             std::map<std::string, std::string>& out) override;
    bool set(const std::string& store, const std::map<std::string, std::string>& kv,
             int timeout_ms) override;
    bool exit_service(int timeout_ms) override;
    // A lock for each store, within the process.
    std::unique_ptr<StoreLock> lock_store(const std::string& store, int timeout_ms) override;

private:
    struct Row {
        std::string line;
        std::string reply;
        int times;
    };
    bool answer_locked(const std::string& line, AtReply& out);

    mutable std::mutex mu_;  // guards everything below
    std::vector<Row> rows_;
    std::vector<std::string> sent_;
    std::deque<std::string> urcs_;
    std::map<std::string, JobReply> jobs_;
    std::map<std::string, std::map<std::string, std::string>> stores_;
    std::set<std::string> failing_reads_;
    bool exit_requested_ = false;
    // The stores' lock_store locks: mu_ guards the map, a lock itself is waited for
    // outside mu_.
    std::map<std::string, std::timed_mutex> store_locks_;
};

}  // namespace cellsvc

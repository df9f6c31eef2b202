#include <chrono>

#include "libcellsvc/scripted.h"

namespace cellsvc {

void ScriptedBackend::on(const std::string& line, const std::string& reply, int times) {
    std::lock_guard<std::mutex> lock(mu_);
    rows_.push_back({line, reply, times});
}

void ScriptedBackend::add_urc(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    urcs_.push_back(text);
}

std::vector<std::string> ScriptedBackend::sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
}

void ScriptedBackend::clear_sent() {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.clear();
}

std::map<std::string, std::string> ScriptedBackend::store(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = stores_.find(name);
    return it == stores_.end() ? std::map<std::string, std::string>{} : it->second;
}

void ScriptedBackend::set_store(const std::string& name,
                                const std::map<std::string, std::string>& kv) {
    std::lock_guard<std::mutex> lock(mu_);
    stores_[name] = kv;
}

void ScriptedBackend::fail_store_reads(const std::string& name, bool fail) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fail) {
        failing_reads_.insert(name);
    } else {
        failing_reads_.erase(name);
    }
}

bool ScriptedBackend::answer_locked(const std::string& line, AtReply& out) {
    sent_.push_back(line);
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        const std::string& l = it->line;
        bool hit = !l.empty() && l.back() == '*'
                       ? line.compare(0, l.size() - 1, l, 0, l.size() - 1) == 0
                       : line == l;
        if (!hit) continue;
        out.text = it->reply;
        if (!out.text.empty() && out.text.back() != '\n') out.text += "\r\n";
        // The status is what the last line says, as the service reads it.
        std::string last = out.text.substr(0, out.text.size() - 2);
        size_t nl = last.find_last_of("\r\n");
        if (nl != std::string::npos) last = last.substr(nl + 1);
        switch (classify_final(last)) {
            case FinalKind::Ok:
                out.status = AtStatus::Ok;
                break;
            case FinalKind::Prompt:
                out.status = AtStatus::Prompt;
                break;
            default:
                out.status = AtStatus::Error;
                break;
        }
        if (it->times > 0 && --it->times == 0) rows_.erase(it);
        return true;
    }
    out.status = AtStatus::Timeout;
    out.text.clear();
    return false;
}

bool ScriptedBackend::at(const std::string& line, int, AtReply& out) {
    std::lock_guard<std::mutex> lock(mu_);
    return answer_locked(line, out);
}

bool ScriptedBackend::urc(UrcMode mode, const std::string& prefix, int, bool& found,
                          std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    found = false;
    if (mode == UrcMode::Clear) {
        for (auto it = urcs_.begin(); it != urcs_.end();)
            it = it->compare(0, prefix.size(), prefix) == 0 ? urcs_.erase(it) : it + 1;
        found = true;
        return true;
    }
    auto pick = urcs_.end();
    for (auto it = urcs_.begin(); it != urcs_.end(); ++it) {
        if (it->compare(0, prefix.size(), prefix) != 0) continue;
        pick = it;
        if (mode == UrcMode::Take) break;
    }
    if (pick == urcs_.end()) return true;
    found = true;
    text = *pick;
    if (mode == UrcMode::Take) urcs_.erase(pick);
    return true;
}

// Jobs run at once: a start answers "running", the next get has the result.
bool ScriptedBackend::job(JobOp op, const std::string& name, const std::string& line, int,
                          JobReply& out) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = jobs_.find(name);
    if (op == JobOp::Cancel) {
        if (it != jobs_.end()) jobs_.erase(it);
        out = JobReply{};
        return true;
    }
    if (op == JobOp::Start && it == jobs_.end()) {
        AtReply r;
        answer_locked(line, r);
        JobReply done;
        done.state = r.status == AtStatus::Ok ? JobState::Done : JobState::Failed;
        done.text = r.text;
        jobs_[name] = done;
        out = JobReply{};
        out.state = JobState::Running;
        return true;
    }
    out = it == jobs_.end() ? JobReply{} : it->second;
    return true;
}

bool ScriptedBackend::get(const std::string& store, const std::vector<std::string>& keys, int,
                          std::map<std::string, std::string>& out) {
    std::lock_guard<std::mutex> lock(mu_);
    out.clear();
    if (failing_reads_.count(store)) return false;
    const auto& s = stores_[store];
    if (keys.empty()) {
        out = s;
        return true;
    }
    for (const auto& k : keys) {
        auto it = s.find(k);
        if (it != s.end()) out[k] = it->second;
    }
    return true;
}

bool ScriptedBackend::set(const std::string& store, const std::map<std::string, std::string>& kv,
                          int) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& s = stores_[store];
    for (const auto& [k, v] : kv) {
        if (v.empty())
            s.erase(k);
        else
            s[k] = v;
    }
    return true;
}

bool ScriptedBackend::exit_service(int) {
    std::lock_guard<std::mutex> lock(mu_);
    exit_requested_ = true;
    return true;
}

std::unique_ptr<StoreLock> ScriptedBackend::lock_store(const std::string& store, int timeout_ms) {
    struct Held : StoreLock {
        explicit Held(std::timed_mutex& m) : lock(m, std::adopt_lock) {}
        std::unique_lock<std::timed_mutex> lock;
    };
    std::timed_mutex* m = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        m = &store_locks_[store];  // a map's elements stay where they are
    }
    if (!m->try_lock_for(std::chrono::milliseconds(timeout_ms))) return nullptr;
    return std::make_unique<Held>(*m);
}

bool ScriptedBackend::exit_requested() const {
    std::lock_guard<std::mutex> lock(mu_);
    return exit_requested_;
}

}  // namespace cellsvc

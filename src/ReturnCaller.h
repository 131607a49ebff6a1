#pragma once

#include <functional>

namespace velto {
namespace common {

// Scope guard: calls its callable once when destroyed, unless cancelled.
// The callable runs inside a destructor and must not throw.
class ReturnCaller {
public:
    ReturnCaller();
    explicit ReturnCaller(const std::function<void()>& callable);
    ReturnCaller(const ReturnCaller&) = delete;
    ReturnCaller& operator=(const ReturnCaller&) = delete;
    ~ReturnCaller();

    void set(const std::function<void()>& callable);
    void cancel();

private:
    std::function<void()> callable;
};

} // namespace common
} // namespace velto

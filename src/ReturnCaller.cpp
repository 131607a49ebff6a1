/*
 * Runs a stored callable at the end of a scope; set() replaces it beforehand.
 */
#include "ReturnCaller.h"

namespace velto {
namespace common {

ReturnCaller::ReturnCaller() {}

ReturnCaller::ReturnCaller(const std::function<void()>& callable) : callable(callable) {}

ReturnCaller::~ReturnCaller() {
    if (callable) {
        // Moved to a local first, so the member is already empty while the callable runs.
        std::function<void()> held;
        held.swap(callable);
        held();
    }
}

void ReturnCaller::set(const std::function<void()>& callable) { this->callable = callable; }

void ReturnCaller::cancel() { callable = nullptr; }

} // namespace common
} // namespace velto

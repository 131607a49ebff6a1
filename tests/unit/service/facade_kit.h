// What the facade and database tests share: the message of a failing call, and the wait
// for a background task of the facade.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "CommonException.h"
#include "VtMarvolinSpyImpl.h"

// The message of the exception call raises, or "" when it raises none.
inline std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const velto::common::CommonException& e) {
        return e.getMessage();
    }
    return "";
}

// Polls join until the running task has ended and is joined; fails the test after two
// minutes.
inline void finishTask(velto::marvolin::VtMarvolinSpyImpl* facade,
                       void (velto::marvolin::VtMarvolinSpyImpl::*join)()) {
    for (int i = 0; i < 12000; i++) {
        try {
            (facade->*join)();
            return;
        } catch (const velto::common::CommonException&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    FAIL() << "the task never ended";
}

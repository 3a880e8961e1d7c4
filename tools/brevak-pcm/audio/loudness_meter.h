/* SPDX-License-Identifier: MIT */
// EBU R128 loudness measured beside the encode, on threads of its own. One
// libebur128 state gates all channels together (integrated loudness and
// range need every channel's energy in each block); the true peak, whose
// oversampling is the costly part and independent per channel, is taken by
// states of a share of the channels each. libebur128's _multiple calls
// would not do for the gating: they pool the states' blocks as if they were
// successive parts of one programme, instead of adding channels up.
//
// The blocks reach the workers through a bounded ring, so memory stays flat
// and add() waits only while the ring is full. Each state sees the same
// samples in the same order whatever the threads' timing: the figures are
// those of one state fed in the encode's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <ebur128.h>

namespace brevak_tool {

struct loudness {
    double integrated_lufs;
    double range_lu;
    double true_peak_dbtp;
};

// libebur128's weighting role of a speaker position (level_meter's and
// --normalize's, so that both measure alike).
int loudness_role(uint32_t position);

class loudness_meter {
public:
    // As level_meter's; nullptr when libebur128 cannot be set up. `peak_groups`:
    // how many threads share the true peak (0: from the CPUs); the figures do
    // not depend on it.
    static std::unique_ptr<loudness_meter> create(const std::vector<uint32_t> &positions, uint32_t rate,
                                                  uint32_t sample_bytes, unsigned peak_groups = 0);
    ~loudness_meter();
    loudness_meter(const loudness_meter &) = delete;
    loudness_meter &operator=(const loudness_meter &) = delete;

    // Whole sample frames of interleaved little-endian PCM, copied.
    void add(const uint8_t *pcm, size_t n);
    // Waits for the workers to take everything added; add() is not called
    // after it.
    loudness result();

private:
    struct worker {
        ebur128_state *state = nullptr;
        uint32_t first = 0, count = 0;  // its channels
        uint64_t next = 0;              // the next slot it takes (under mutex_)
        std::vector<int32_t> wide;
        std::thread thread;
    };
    loudness_meter(uint32_t channels, uint32_t sample_bytes);
    void run(worker &w);
    void measure(worker &w, const std::vector<uint8_t> &slot);
    void publish();
    void finish();

    uint32_t channels_, bytes_;
    std::vector<std::vector<uint8_t>> ring_;
    uint64_t filled_ = 0;  // slots handed to the workers (under mutex_)
    bool filling_ = false;  // ring_[filled_ % size] belongs to add()
    bool closed_ = false;
    bool finished_ = false;
    std::mutex mutex_;
    std::condition_variable taken_, ready_;
    std::vector<std::unique_ptr<worker>> workers_;  // [0] gates, the rest take the true peak
};

}  // namespace brevak_tool

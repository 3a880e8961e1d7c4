// SPDX-License-Identifier: MIT
// A host whose callbacks call back into the module on the same object:
// every such call is refused with result 2 and P015 into the last-error
// text, reaches none of the host's callbacks, and leaves the outer call to
// go on as if it had not happened. Every callback, every nested call,
// every output form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevak_pcm.h"
#include "support/fake_host.h"
#include "support/message_texts.h"

namespace {

enum class callback { get_buffer, write, buffer_size, mark, err_printf, malloc, free };
enum class nested { init, put_bytes, done, abandon, free };

const char *const callback_names[] = {"get_buffer", "write", "buffer_size", "mark",
                                      "err_printf", "malloc", "free"};
const char *const nested_names[] = {"init", "put_bytes", "done", "abandon", "free"};

// What the nested call found, and how many host calls it made itself.
struct nested_result {
    int32_t result = -1;
    std::string last_error;
    size_t host_calls = 0;
};

// The state the callbacks act on.
struct reentry {
    audio_object *object = nullptr;
    bool armed = false;
    callback when = callback::write;
    nested what = nested::done;
    std::vector<nested_result> results;
    size_t host_calls = 0;  // every callback of the host, counted
    fake::Stream other;     // what a nested brevakInit is offered
};

// Every callback of the host comes here first, by name.
void call_back(reentry &r, const std::string &name) {
    ++r.host_calls;
    if (!r.armed || name != callback_names[static_cast<int>(r.when)] || r.object == nullptr) return;
    r.armed = false;  // once: a nested call reports nothing to come back through
    nested_result n;
    const size_t before = r.host_calls;
    const std::vector<uint8_t> pcm = fake::ramp(2000);
    switch (r.what) {
    case nested::init: n.result = brevakInit(r.object, r.other.get()); break;
    case nested::put_bytes: n.result = brevakPutBytes(r.object, pcm.data(), 2000); break;
    case nested::done: n.result = brevakDone(r.object, 0); break;
    case nested::abandon: n.result = brevakDone(r.object, 1); break;
    case nested::free:
        brevakFree(r.object);
        n.result = BREVAK_FAILED;  // nothing to return; checked by what follows
        break;
    }
    n.last_error = brevakGetLastErrString();
    n.host_calls = r.host_calls - before;
    r.results.push_back(n);
}

// What the host saw of a session, and what the module's calls returned.
struct session {
    std::vector<std::string> calls;
    std::vector<fake::Unit> units;
    std::vector<int32_t> results;
    std::vector<std::string> errors;
};

// brevakInit, three calls (whole frames and a rest), brevakDone,
// brevakFree; the fourth write fails, so that err_printf is called too.
session run(reentry &r, uint32_t output_type, uint32_t quantization) {
    fake::Host host({"malloc", "free", "err_printf"});
    fake::Stream stream(20000);
    stream.bad_write_at = 3;
    host.on_call = stream.on_call = [&r](const char *name) { call_back(r, name); };

    brevak_settings s = fake::settings(output_type, 1);
    s.quantization = quantization;
    session out;
    r.object = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
    EXPECT_NE(r.object, nullptr);
    const std::vector<uint8_t> pcm = fake::ramp(3000);
    out.results.push_back(brevakInit(r.object, stream.get()));
    out.results.push_back(brevakPutBytes(r.object, pcm.data(), 1000));
    out.results.push_back(brevakPutBytes(r.object, pcm.data() + 1000, 1500));
    out.results.push_back(brevakPutBytes(r.object, pcm.data() + 2500, 500));
    out.results.push_back(brevakDone(r.object, 0));
    audio_object *object = r.object;
    brevakFree(object);
    r.object = nullptr;
    out.calls = stream.calls();
    out.units = stream.units();
    out.errors = host.errors;
    EXPECT_FALSE(stream.misuse);
    EXPECT_TRUE(r.other.events.empty()) << "a refused brevakInit never touches its stream";
    return out;
}

struct Case {
    callback when;
    nested what;
    uint32_t output_type;
    uint32_t quantization;
};

class NestedCalls : public testing::TestWithParam<Case> {};

TEST_P(NestedCalls, AreRefusedAndChangeNothing) {
    const Case c = GetParam();
    reentry plain;
    const session want = run(plain, c.output_type, c.quantization);

    reentry r;
    r.armed = true;
    r.when = c.when;
    r.what = c.what;
    const session got = run(r, c.output_type, c.quantization);
    ASSERT_EQ(r.results.size(), 1u) << "the callback was reached";
    const nested_result &n = r.results[0];
    if (c.what != nested::free) {
        EXPECT_EQ(n.result, BREVAK_FAILED);
        EXPECT_EQ(n.last_error, texts::nested_call);
    }
    EXPECT_EQ(n.host_calls, 0u) << "the refusal calls none of the host's callbacks";
    EXPECT_EQ(got.results, want.results);
    EXPECT_EQ(got.calls, want.calls);
    EXPECT_EQ(got.units, want.units);
    EXPECT_EQ(got.errors, want.errors);
}

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (int w = 0; w <= static_cast<int>(callback::free); ++w)
        for (int n = 0; n <= static_cast<int>(nested::free); ++n)
            for (uint32_t type : {OUTPUT_DVD, OUTPUT_BDAV, OUTPUT_WAV})
                for (uint32_t q : {0u, 2u})
                    out.push_back({static_cast<callback>(w), static_cast<nested>(n), type, q});
    return out;
}

std::string case_name(const testing::TestParamInfo<Case> &p) {
    static const char *const types[] = {"dvd", "bdav", "wav"};
    return std::string(callback_names[static_cast<int>(p.param.when)]) + "_" +
           nested_names[static_cast<int>(p.param.what)] + "_" + types[p.param.output_type] + "_" +
           (p.param.quantization == 0 ? "16" : "24");
}

INSTANTIATE_TEST_SUITE_P(EveryCallbackAndCall, NestedCalls, testing::ValuesIn(all_cases()),
                         case_name);

// The documented way to cancel from inside write: return another count.
// The output then fails (P003, then P002) and brevakDone comes afterwards.
TEST(Cancel, FromInsideWriteByReturningAnotherCount) {
    fake::Host host;
    fake::Stream stream;
    stream.bad_write_at = 1;  // the first frame's hand-over
    const brevak_settings s = fake::settings();
    audio_object *a = brevakNew(host.lookup(), &s, nullptr, nullptr, 48000);
    ASSERT_EQ(brevakInit(a, stream.get()), BREVAK_OK);
    const std::vector<uint8_t> pcm = fake::ramp(1000);
    EXPECT_EQ(brevakPutBytes(a, pcm.data(), 1000), BREVAK_FAILED);
    EXPECT_EQ(host.errors, std::vector<std::string>{texts::write_current});
    EXPECT_EQ(brevakDone(a, 1), BREVAK_FAILED);
    EXPECT_EQ(host.errors.back(), texts::write_previous);
    brevakFree(a);
    EXPECT_TRUE(host.live.empty());
}

}  // namespace

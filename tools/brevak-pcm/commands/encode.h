/* SPDX-License-Identifier: MIT */
// One run of encode: the source's blocks through the module into the
// output, with the unit index beside it. Set up, then process, then finish
// with success or with an error; whatever was made but not committed is
// dropped, and the module's object is freed, however the run ends.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "output/unit_index.h"
#include "audio/level_meter.h"
#include "commands/report.h"
#include "module/loaded_module.h"
#include "commands/job_options.h"
#include "output/output_file.h"
#include "commands/job_plan.h"
#include "output/m2ts_writer.h"
#include "output/unit_sink.h"

namespace brevak_tool {

// What a batch gives each of its runs; a single run takes the defaults.
struct run_context {
    int slot = 0;  // its outputs take cleanup slots `slot` (even) and slot + 1
    // Audio done, in microseconds, added up over the batch; while set, the
    // run shows no progress line of its own.
    std::atomic<uint64_t> *audio_done = nullptr;
    std::string *report = nullptr;  // the report's text, instead of --json's file
};

class encode_session {
public:
    explicit encode_session(const job_options &o, run_context context = {}) : o_(o), context_(context) {}
    ~encode_session();
    encode_session(const encode_session &) = delete;
    encode_session &operator=(const encode_session &) = delete;

    // The whole run: its exit status (0, exit_failure or exit_usage); the
    // report too, when --json asks for one.
    int run();

private:
    int run_steps();
    int set_up();          // usage, the module, the plan; 0 or an exit status
    int open_outputs();    // the first block, the output, the index, the object
    bool process();        // every block through the module; false on a failure
    int finish_ok();       // sizes patched, index and output committed, the summary
    int finish_error();    // nothing left behind
    int commit_outputs();  // the output and its index in place together
    bool patch_sizes();
    bool level_ok();       // clipping: a warning, or with --strict an error
    void print_summary() const;
    bool is_riff_wav() const;
    bool wav_will_be_rf64() const;
    void warn_of_blu_ray_wav(bool rf64, bool length_unknown) const;
    void note_report(int status);

    const job_options &o_;
    const run_context context_;
    module module_;
    job_plan plan_;
    output_file out_;
    std::unique_ptr<index_writer> index_;
    std::unique_ptr<unit_sink> sink_;
    std::unique_ptr<m2ts_writer> m2ts_;  // M2TS: the sink's units go to its muxer
    audio_object *object_ = nullptr;
    const uint8_t *block_ = nullptr;
    long got_ = 0;
    bool input_ok_ = true;
    uint64_t bytes_in_ = 0;
    std::unique_ptr<level_meter> meter_;
    run_report report_;
};

}  // namespace brevak_tool

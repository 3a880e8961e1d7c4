/* SPDX-License-Identifier: MIT */
/* The checks every consumer host runs, on every platform: the settings
 * calls, then one short stream per output form (DVD, BDAV, WAV) into
 * memory, in uneven blocks, checking every byte and mark. */
#include "consumer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs one set of checks through a brevak_api table, whichever way its function pointers were
   obtained. consumer_run goes through the version, the settings calls and the enumeration of
   problems, then has run_form send a stream for each output form. There the callbacks log writes
   and marks in a memory_stream, and check_output compares the log with sizes and times it works
   out itself. A failed expect prints and counts but does not stop the run. The counters and labels
   are static, so two runs must not overlap. */
#define MAX_UNITS 16
#define MAX_OUTPUT 8192u

/* Filled in two steps: write_bytes sets written, and the mark that follows sets the rest. */
struct unit {
    int32_t written;   /* bytes handed back with write */
    uint32_t code;     /* the mark that followed */
    uint8_t info_size;
    unit_info info;
};

/* The host's stream, embedding the module's view of it first. */
struct memory_stream {
    out_stream base;
    uint8_t buffer[4096];
    uint8_t output[MAX_OUTPUT];
    size_t length;
    struct unit units[MAX_UNITS];
    int writes;
    int marks;
    int misuse; /* calls the module should never make */
};

static struct memory_stream *host_of(out_stream *s) {
    return (struct memory_stream *)(void *)s;
}

static uint8_t *get_buffer(out_stream *s, uint32_t size) {
    struct memory_stream *m = host_of(s);
    return size <= sizeof m->buffer ? m->buffer : NULL;
}

static int32_t write_bytes(out_stream *s, int32_t count) {
    struct memory_stream *m = host_of(s);
    /* The limit on writes keeps the index into units in range. A refused call stores nothing but
       raises misuse, which check_output expects to be 0. */
    if (count < 0 || m->length + (size_t)count > sizeof m->output || m->writes >= MAX_UNITS) {
        ++m->misuse;
        return -1;
    }
    memcpy(m->output + m->length, m->buffer, (size_t)count);
    m->length += (size_t)count;
    m->units[m->writes++].written = count;
    return count;
}

static uint32_t buffer_size(out_stream *s) {
    /* sizeof does not evaluate its operand, so this is the array's 4096 and host_of is not called. */
    return (uint32_t)sizeof host_of(s)->buffer;
}

static void mark(out_stream *s, int32_t position, uint32_t code, void *info, uint8_t info_size) {
    struct memory_stream *m = host_of(s);
    struct unit *u;
    (void)position;
    /* Each mark closes the unit written just before it. */
    if (m->marks >= m->writes || info == NULL || info_size > sizeof(unit_info)) {
        ++m->misuse;
        return;
    }
    /* marks is below writes here, and writes never passes MAX_UNITS, so the index is in range. */
    u = &m->units[m->marks++];
    u->code = code;
    u->info_size = info_size;
    /* A record shorter than unit_info leaves the other bytes zero from run_form's memset;
       info_size is kept so that check_output can refuse it. */
    memcpy(&u->info, info, info_size);
}

/* The host's allocator, counting, so the run shows what it owns. */
static int allocations;
static int releases;

static void *counting_malloc(uint64_t size) {
    ++allocations;
    return malloc((size_t)size);
}

static void counting_free(void *block) {
    /* Freeing NULL gives nothing back, so it is not counted; otherwise releases could exceed
       allocations in a correct run. */
    if (block != NULL) ++releases;
    free(block);
}

static brevak_function lookup(const char *name) {
    /* Function pointers of other types travel as brevak_function. */
    if (strcmp(name, "malloc") == 0) return (brevak_function)counting_malloc;
    if (strcmp(name, "free") == 0) return (brevak_function)counting_free;
    return NULL; /* the module's own reporters */
}

static int failures;
static const char *current;
static const char *form;

/* current and form must be set before the first call, since the message prints both. */
static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "%s host, %s: FAILED: %s\n", current, form, what);
        ++failures;
    }
}

/* Built byte by byte, so the result is the same on a host of either byte order. The casts come
   before the shifts because a byte of 0x80 shifted by 24 would not fit a 32-bit int. */
static uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* As an example of the rule, 1.2.3 must give 10203. */
static void check_version(void) {
    form = "version";
    expect(BREVAK_PCM_VERSION == BREVAK_PCM_VERSION_MAJOR * 10000 +
                                     BREVAK_PCM_VERSION_MINOR * 100 + BREVAK_PCM_VERSION_PATCH,
           "BREVAK_PCM_VERSION is major * 10000 + minor * 100 + patch");
#ifdef BREVAK_EXPECT_VERSION
    {
        char text[32];
        sprintf(text, "%d.%d.%d", BREVAK_PCM_VERSION_MAJOR, BREVAK_PCM_VERSION_MINOR,
                BREVAK_PCM_VERSION_PATCH);
        expect(strcmp(text, BREVAK_EXPECT_VERSION) == 0,
               "the header's version is the package's (" BREVAK_EXPECT_VERSION ")");
    }
#endif
}

static void check_settings_calls(const struct brevak_api *api, brevak_settings *s) {
    form = "settings";
    expect(api->defaults(s) == BREVAK_OK, "brevakDefaults returns BREVAK_OK");
    expect(s->channel_mode == 1 && s->output_type == OUTPUT_DVD && s->dynamic_range == 128 &&
               s->emphasis == 0 && s->mute == 0 && s->quantization == 0,
           "defaults: stereo DVD, dynamic range 128");
    expect(api->check_settings(s, 0, 48000) == BREVAK_OK, "defaults pass at 48000 Hz");
    expect(api->check_settings(s, 0, 44100) == BREVAK_ERR_SAMPLE_RATE,
           "44100 Hz is refused with BREVAK_ERR_SAMPLE_RATE");
    /* Reads the message left by the refusal just above, so no other module call belongs between
       the two. */
    expect(strncmp(api->last_error(), "P006:", 5) == 0 && strstr(api->last_error(), "44100") != NULL,
           "the refusal's message is P006 and names the rate");
    expect(api->check_first(lookup, s, 0, 48000) == BREVAK_OK, "enumeration: no problem");
    expect(api->check_next(s, 0, 48000) == BREVAK_OK, "enumeration: nothing more");
}

/* Every problem of one record, one per call, then the end. */
static void check_enumeration(const struct brevak_api *api) {
    /* codes and numbers run in parallel: entry n of each describes the finding expected from call
       n. */
    static const int32_t codes[] = {BREVAK_ERR_SAMPLE_RATE, BREVAK_ERR_CHANNELS, BREVAK_ERR_VCD};
    static const char *const numbers[] = {"P006:", "P007:", "P004:"};
    brevak_settings s;
    int32_t r;
    size_t n = 0;

    form = "checks";
    api->defaults(&s);
    s.channel_mode = 8;
    /* Bounded, so that a module that never ends the enumeration fails here. */
    for (r = api->check_first(NULL, &s, BREVAK_STREAM_VCD, 44100); r != BREVAK_OK && n < 8;
         r = api->check_next(&s, BREVAK_STREAM_VCD, 44100), ++n)
        expect(n < sizeof codes / sizeof codes[0] && r == codes[n] &&
                   strncmp(api->last_error(), numbers[n], 5) == 0,
               "44100 Hz, channel mode 8, VCD: P006, P007, P004 in that order");
    /* An enumeration without end leaves the loop with n at 8 and one cut short leaves it below 3;
       both fail here. */
    expect(n == sizeof codes / sizeof codes[0], "three findings, then BREVAK_OK");
    /* Channel mode 8 is still set, so the refusal does not rest on the output type alone. That is
       why only the P of the message is checked. */
    s.output_type = 3;
    expect(api->create(NULL, &s, NULL, NULL, 48000) == NULL, "brevakNew refuses bad settings");
    expect(strncmp(api->last_error(), "P", 1) == 0, "and says why");
}

struct form_case {
    const char *name;
    uint32_t output_type;
    uint32_t header_bytes;  /* the first unit */
    uint8_t header[4];      /* its first bytes */
    uint32_t unit_bytes;    /* LPCM: a frame; WAV: the largest piece */
    int64_t tick;           /* the time from one frame to the next */
    uint32_t input_bytes;
    uint32_t digest;        /* of the output and its marks, as the x86-64 Linux build makes them */
};

/* Both LPCM inputs stop 6 bytes into a frame, so the last one needs padding. Ticks run at
   27,000,000 a second: 80 samples at 48000 Hz last 1/600 s, which is 45000, and 240 samples last
   three times as long. */
static const struct form_case forms[] = {
    /* 80 and 240 stereo samples of 4 bytes per frame at 48 kHz. */
    {"DVD", OUTPUT_DVD, 4, {0x43, 0x50, 0x04, 0x80}, 320, 45000, 3 * 320 + 6, 0xea7cff26u},
    {"BDAV", OUTPUT_BDAV, 4, {0x43, 0x50, 0x04, 0x80}, 960, 135000, 2 * 960 + 6, 0xb499ecb1u},
    {"WAV", OUTPUT_WAV, 44, {'R', 'I', 'F', 'F'}, 1024, 0, 2 * 1024 + 8, 0x62d3fd17u},
};

/* FNV-1a over everything the host received. */
static uint32_t digest_of(const struct memory_stream *m) {
    uint32_t h = 2166136261u;
    size_t i;
    int k;
    for (i = 0; i < m->length; ++i) h = (h ^ m->output[i]) * 16777619u;
    for (k = 0; k < m->marks; ++k) {
        uint8_t field[16];
        /* Unsigned, so that the header's time of -1 shifts into eight bytes of 0xFF. Laying the
           fields out byte by byte keeps the host's byte order and any struct padding out of the
           digest. */
        uint64_t t = (uint64_t)m->units[k].info.time;
        int b;
        for (b = 0; b < 8; ++b) field[b] = (uint8_t)(t >> (8 * b));
        for (b = 0; b < 4; ++b) field[8 + b] = (uint8_t)(m->units[k].info.size >> (8 * b));
        for (b = 0; b < 4; ++b) field[12 + b] = (uint8_t)(m->units[k].code >> (8 * b));
        for (b = 0; b < 16; ++b) h = (h ^ field[b]) * 16777619u;
    }
    return h;
}

/* The host's calls: these blocks, then the rest in one. */
static const uint32_t blocks[] = {1, 319, 500, 141, 5, 777, 3};

/* Gives the size of call i when at bytes have already gone in, cut to what is left. DVD's 966
   bytes are used up by the first five blocks (1 + 319 + 500 + 141 + 5); BDAV takes all seven, 1746
   bytes, and then 180. at must not exceed input_bytes, or the unsigned difference wraps. */
static uint32_t block_at(const struct form_case *c, size_t i, uint32_t at) {
    uint32_t n = i < sizeof blocks / sizeof blocks[0] ? blocks[i] : c->input_bytes - at;
    return n < c->input_bytes - at ? n : c->input_bytes - at;
}

static void check_output(const struct form_case *c, const struct memory_stream *m,
                         const uint8_t *input) {
    const int lpcm = c->output_type != OUTPUT_WAV;
    /* Rounds up: for DVD (966 + 319) / 320 is 4, so the body is 1280 bytes. */
    const uint32_t frames = (c->input_bytes + c->unit_bytes - 1) / c->unit_bytes;
    const uint32_t body = lpcm ? frames * c->unit_bytes : c->input_bytes;
    const uint8_t *data = m->output + c->header_bytes;
    int32_t sizes[MAX_UNITS];
    int units = 1, k;
    uint32_t i, at;
    size_t b;

    /* LPCM: whole frames, however the calls fall; WAV: each call's bytes
     * in pieces of at most unit_bytes. */
    sizes[0] = (int32_t)c->header_bytes;
    if (lpcm) {
        for (i = 0; i < frames && units < MAX_UNITS; ++i) sizes[units++] = (int32_t)c->unit_bytes;
    } else {
        /* WAV units depend on where the calls fall, so this repeats the calls of run_form with the
           same block_at. */
        for (b = 0, at = 0; at < c->input_bytes; ++b) {
            uint32_t n = block_at(c, b, at);
            at += n;
            /* The step subtracts the size just stored and then moves to the next slot; a call of
               1500 bytes would give 1024 and 476. */
            for (; n > 0 && units < MAX_UNITS; n -= (uint32_t)sizes[units++])
                sizes[units] = (int32_t)(n < c->unit_bytes ? n : c->unit_bytes);
        }
    }

    expect(m->misuse == 0, "the module used the stream as documented");
    expect(m->writes == units && m->marks == m->writes,
           "the header and each unit in a write of its own, each with its mark");
    /* Bounded by units as well, because entries of sizes beyond it were never set. */
    for (k = 0; k < m->marks && k < units; ++k) {
        const struct unit *u = &m->units[k];
        expect(u->written == sizes[k], "each unit has the size of its form");
        expect(u->code == MARK_UNIT_END && u->info_size == sizeof(unit_info),
               "each unit ends with MARK_UNIT_END and a 16-byte unit_info");
        expect((int32_t)u->info.size == sizes[k], "unit_info carries the unit's size");
        /* WAV times are not compared here; they count only through the digest. */
        if (lpcm)
            expect(u->info.time == (k == 0 ? -1 : (int64_t)(k - 1) * c->tick),
                   "unit_info: time -1 for the header, k frames' time for frame k");
    }
    expect(m->length == c->header_bytes + body, "the output is the header and the units");
    /* The checks below index the output by the expected length, so with any other length they
       would compare bytes that were never delivered. */
    if (m->length != c->header_bytes + body) return;
    expect(memcmp(m->output, c->header, sizeof c->header) == 0, "the header's first bytes");
    if (lpcm) {
        /* i ^ 1 is the other byte of the pair: input[0] is looked for at data[1] and input[1] at
           data[0]. Frames have an even length, so no pair spans two of them. */
        for (i = 0; i < c->input_bytes; ++i)
            if (data[i ^ 1u] != input[i]) break;
        expect(i == c->input_bytes, "every sample leaves big-endian (bytes exchanged)");
        for (i = c->input_bytes; i < body; ++i)
            if (data[i ^ 1u] != 0) break;
        expect(i == body, "the last frame is padded with zeros");
    } else {
        /* The RIFF size leaves out the first 8 of the 44 header bytes, hence 36 more than the
           data: 2056 bytes of PCM give 2092. */
        expect(memcmp(m->output + 8, "WAVE", 4) == 0 && le32(m->output + 4) == 36 + c->input_bytes &&
                   le32(m->output + 40) == c->input_bytes,
               "a RIFF/WAVE header with the announced sizes, little-endian");
        expect(memcmp(data, input, c->input_bytes) == 0, "the PCM passes unchanged");
    }
    /* A digest of 0 in the table turns this comparison off. It comes last, so the checks above
       have already reported what they can name. */
    if (c->digest != 0 && digest_of(m) != c->digest) {
        char text[96];
        sprintf(text, "output digest %08lx, the x86-64 Linux build's %08lx",
                (unsigned long)digest_of(m), (unsigned long)c->digest);
        expect(0, text);
    }
    if (getenv("BREVAK_PRINT_DIGEST") != NULL)
        printf("%s digest %08lx\n", c->name, (unsigned long)digest_of(m));
}

static void run_form(const struct brevak_api *api, const struct form_case *c) {
    static struct memory_stream m;
    static uint8_t input[MAX_OUTPUT];
    brevak_settings s;
    audio_object *object;
    uint32_t i, at = 0;
    size_t b;

    form = c->name;
    /* Reset for each form, because the counts are compared at the end of this one. */
    allocations = releases = 0;
    /* m is static and still holds the previous form's log; the callbacks need length, writes and
       marks to start at 0. */
    memset(&m, 0, sizeof m);
    m.base.get_buffer = get_buffer;
    m.base.write = write_bytes;
    m.base.buffer_size = buffer_size;
    m.base.mark = mark;
    /* Gives 1, 8, 15 and so on, repeating only after 256 bytes. Neighbours always differ, so an
       exchange that was missed shows. */
    for (i = 0; i < c->input_bytes; ++i) input[i] = (uint8_t)(i * 7u + 1u);

    api->defaults(&s);
    s.output_type = c->output_type;
    /* A sample is 4 bytes. For WAV this announces 514 samples, exactly the 2056 bytes that follow,
       and check_output looks for that size in the header. */
    s.sample_count = c->input_bytes / 4u;
    object = api->create(lookup, &s, NULL, NULL, 48000);
    expect(object != NULL, "brevakNew returns an object");
    if (object == NULL) return;
    expect(api->init(object, &m.base) == BREVAK_OK, "brevakInit returns BREVAK_OK");
    for (b = 0; at < c->input_bytes; ++b) {
        const uint32_t n = block_at(c, b, at);
        expect(api->put_bytes(object, input + at, n) == BREVAK_OK, "brevakPutBytes returns BREVAK_OK");
        at += n;
    }
    /* Ends the input, so the partial last frame can be padded and written; check_output counts on
       it. */
    expect(api->done(object, 0) == BREVAK_OK, "brevakDone returns BREVAK_OK");
    api->release(object);
    expect(strcmp(api->last_error(), "") == 0, "no error text after a clean run");
    /* Read only after release, since the object's own block is among the two that must come back. */
    expect(allocations == 2 && releases == 2,
           "two allocations (object, sample buffer), both released by the host's free");
    /* Needs only the log and the input, so it can run after the object is gone. */
    check_output(c, &m, input);
}

int consumer_run(const struct brevak_api *api, const char *who) {
    brevak_settings s;
    size_t i;

    current = who;
    /* Starts from zero, so each run returns its own count of failures. */
    failures = 0;
    check_version();
    check_settings_calls(api, &s);
    check_enumeration(api);
    for (i = 0; i < sizeof forms / sizeof forms[0]; ++i) run_form(api, &forms[i]);
    return failures;
}

/* The order must match slots in brevak_api_slot: index 5 is brevakNew here and create there. A
   swap would put a function behind a pointer of another type, with no complaint from the compiler. */
const char *const brevak_api_names[BREVAK_API_FUNCTIONS] = {
    "brevakDefaults", "brevakCheckSettings", "brevakCheckFirst", "brevakCheckNext",
    "brevakGetLastErrString", "brevakNew", "brevakInit", "brevakPutBytes",
    "brevakDone", "brevakFree",
};

/* Returns the address of the table's pointer, not the function, so the caller can store what it
   looked up under the name of the same index. An index past the end gives NULL. */
void *brevak_api_slot(struct brevak_api *api, unsigned i) {
    void *const slots[BREVAK_API_FUNCTIONS] = {
        &api->defaults, &api->check_settings, &api->check_first, &api->check_next,
        &api->last_error, &api->create, &api->init, &api->put_bytes,
        &api->done, &api->release,
    };
    return i < BREVAK_API_FUNCTIONS ? slots[i] : NULL;
}

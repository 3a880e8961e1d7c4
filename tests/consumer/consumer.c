/* The checks both consumer hosts run: settings calls, then a short DVD
 * stream (three whole frames and six bytes, in uneven blocks) into memory. */
#include "consumer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FRAME_BYTES 320u /* 80 stereo samples of 4 bytes at 48 kHz */
#define INPUT_BYTES (3u * FRAME_BYTES + 6u)
#define MAX_UNITS 8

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
    uint8_t output[8192];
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
    u = &m->units[m->marks++];
    u->code = code;
    u->info_size = info_size;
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

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "%s host: FAILED: %s\n", current, what);
        ++failures;
    }
}

static void check_settings_calls(const struct brevak_api *api, brevak_settings *s) {
    expect(api->defaults(s) == BREVAK_OK, "brevakDefaults returns BREVAK_OK");
    expect(s->channel_mode == 1 && s->output_type == OUTPUT_DVD && s->dynamic_range == 128 &&
               s->emphasis == 0 && s->mute == 0 && s->quantization == 0,
           "defaults: stereo DVD, dynamic range 128");
    expect(api->check_settings(s, 0, 48000) == BREVAK_OK, "defaults pass at 48000 Hz");
    expect(api->check_settings(s, 0, 44100) == BREVAK_ERR_SAMPLE_RATE,
           "44100 Hz is refused with BREVAK_ERR_SAMPLE_RATE");
    expect(strncmp(api->last_error(), "P", 1) == 0 && strstr(api->last_error(), "44100") != NULL,
           "the refusal's message names the rate");
    expect(api->check_first(lookup, s, 0, 48000) == BREVAK_OK, "enumeration: no problem");
    expect(api->check_next(s, 0, 48000) == BREVAK_OK, "enumeration: nothing more");
}

static void check_output(const struct memory_stream *m, const uint8_t *input) {
    static const int32_t sizes[] = {4, FRAME_BYTES, FRAME_BYTES, FRAME_BYTES, FRAME_BYTES};
    static const int64_t times[] = {-1, 0, 45000, 90000, 135000};
    static const uint8_t header[] = {0x43, 0x50, 0x04, 0x80};
    const uint8_t *frames = m->output + sizeof header;
    size_t i;
    int k;

    expect(m->misuse == 0, "the module used the stream as documented");
    expect(m->writes == 5 && m->marks == 5, "header and four frames, each with its mark");
    for (k = 0; k < m->marks && k < 5; ++k) {
        const struct unit *u = &m->units[k];
        expect(u->written == sizes[k], "each unit comes in a write of its own size");
        expect(u->code == MARK_UNIT_END && u->info_size == sizeof(unit_info),
               "each unit ends with MARK_UNIT_END and a 16-byte unit_info");
        expect((int32_t)u->info.size == sizes[k] && u->info.time == times[k],
               "unit_info: {4, -1} for the header, {320, k * 45000} for frame k");
    }
    expect(m->length == sizeof header + 4u * FRAME_BYTES, "output is header plus four frames");
    if (m->length != sizeof header + 4u * FRAME_BYTES) return;
    expect(memcmp(m->output, header, sizeof header) == 0,
           "DVD header 43 50 04 80 for stereo 48 kHz, dynamic range 128");
    for (i = 0; i < INPUT_BYTES; ++i)
        if (frames[i ^ 1u] != input[i]) break;
    expect(i == INPUT_BYTES, "every sample leaves big-endian (bytes exchanged)");
    for (i = INPUT_BYTES; i < 4u * FRAME_BYTES; ++i)
        if (frames[i ^ 1u] != 0) break;
    expect(i == 4u * FRAME_BYTES, "the last frame is padded with zeros");
}

int consumer_run(const struct brevak_api *api, const char *who) {
    static const uint32_t blocks[] = {1, 319, 500, 141, 5}; /* INPUT_BYTES in all */
    static struct memory_stream m;
    uint8_t input[INPUT_BYTES];
    brevak_settings s;
    audio_object *object;
    size_t i, at = 0;

    current = who;
    failures = 0;
    allocations = releases = 0;
    memset(&m, 0, sizeof m);
    m.base.get_buffer = get_buffer;
    m.base.write = write_bytes;
    m.base.buffer_size = buffer_size;
    m.base.mark = mark;
    for (i = 0; i < sizeof input; ++i) input[i] = (uint8_t)(i * 7u + 1u);

    check_settings_calls(api, &s);
    s.sample_count = INPUT_BYTES / 4u;
    object = api->create(lookup, &s, NULL, NULL, 48000);
    expect(object != NULL, "brevakNew returns an object");
    if (object == NULL) return failures;
    expect(api->init(object, &m.base) == BREVAK_OK, "brevakInit returns BREVAK_OK");
    for (i = 0; i < sizeof blocks / sizeof blocks[0]; ++i) {
        expect(api->put_bytes(object, input + at, blocks[i]) == BREVAK_OK,
               "brevakPutBytes returns BREVAK_OK");
        at += blocks[i];
    }
    expect(api->done(object, 0) == BREVAK_OK, "brevakDone returns BREVAK_OK");
    api->release(object);
    expect(strcmp(api->last_error(), "") == 0, "no error text after a clean run");
    expect(allocations == 2 && releases == 2,
           "two allocations (object, sample buffer), both released by the host's free");
    check_output(&m, input);
    return failures;
}

// A one-file setup's payload as the bootstrapper's StagingSource (see
// payload.h). One payload per process, in the record below: its slot table
// is on the heap from open_payload until close_payload (or the end of the
// program). setup.inf is slot 0, file line k is slot k, so the staging's
// k-th line is delivered from slot k, whatever the line says.
#include "boot/payload.h"

#include <cstdlib>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/staging_source.h"

namespace {

struct OpenPayload {
    PayloadReadAt read = nullptr;
    void *context = nullptr;
    PayloadPlace place;
    PayloadSlot *slots = nullptr;  // count slots, malloc'd
    uint32_t count = 0;
    uint64_t setup_position = 0;   // next byte of setup.inf to deliver
};

OpenPayload payload;

long read_setup_bytes(void *, void *buffer, size_t size)
{
    const PayloadSlot &setup = payload.slots[0];
    uint64_t left = setup.size - payload.setup_position;
    size_t piece = left < size ? size_t(left) : size;
    if (piece == 0)
        return 0;
    if (!payload.read(payload.context, setup.offset + payload.setup_position, buffer, piece))
        return -1;
    payload.setup_position += piece;
    return long(piece);
}

bool open_setup_from_payload(SetupReadFunction *read, void **context)
{
    payload.setup_position = 0;
    *read = read_setup_bytes;
    *context = nullptr;
    return true;
}

bool write_to_file(const uint8_t *bytes, size_t count, void *context)
{
    return platform_write(*static_cast<PlatformFile *>(context), bytes, count) == long(count);
}

// The file of line into destination, created new; a failure removes it again.
StageResult stage_payload_line(uint32_t line, const BootChar *destination, FileIdentity *identity)
{
    if (line == 0 || line >= payload.count)
        return StageResult::failed;
    bool exists = false;
    PlatformFile output = platform_create_new(destination, identity, &exists);
    if (output == kNoFile)
        return StageResult::failed;
    SlotResult result = deliver_payload_slot(payload.read, payload.context, payload.slots[line], write_to_file, &output);
    bool closed = platform_close(output);
    if (result == SlotResult::ok && closed)
        return StageResult::staged;
    bool no_space = platform_out_of_space();
    platform_delete_own_file(destination, *identity);
    return no_space && result != SlotResult::damaged ? StageResult::no_space : StageResult::failed;
}

constexpr StagingSource kPayloadSource = {open_setup_from_payload, stage_payload_line};

// The lines of setup.inf as the bootstrapper reads them: three header lines
// and one per file slot. False when it holds another number or cannot be read.
bool setup_lines_match_slots()
{
    SetupReadFunction read = nullptr;
    void *context = nullptr;
    open_setup_from_payload(&read, &context);
    SetupReader reader;
    begin_setup_reader(&reader, read, context);
    BootChar line[kSetupBufferSize];
    uint64_t lines = 0;
    while (read_setup_line(&reader, line, sizeof line) >= 0)
        ++lines;
    payload.setup_position = 0;
    return !reader.failed && lines == uint64_t(kSetupHeaderLines) + payload.count - 1;
}

PayloadFault read_tables()
{
    PayloadFault fault = read_payload_slot_count(payload.read, payload.context, payload.place, &payload.count);
    if (fault != PayloadFault::none)
        return fault;
    payload.slots = static_cast<PayloadSlot *>(std::calloc(payload.count, sizeof(PayloadSlot)));
    if (payload.slots == nullptr)
        return PayloadFault::read_failed;
    return read_payload_slots(payload.read, payload.context, payload.place, payload.slots, payload.count);
}

}  // namespace

PayloadFault open_payload(PayloadReadAt read, void *context, uint64_t file_size)
{
    close_payload();
    payload.read = read;
    payload.context = context;
    // A payload that is cut or followed by more bytes still has its place:
    // its setup.inf may be readable, for the text that refuses it.
    PayloadFault fault = find_payload(read, context, file_size, &payload.place);
    if (fault != PayloadFault::none && fault != PayloadFault::cut && fault != PayloadFault::bytes_after)
        return fault;
    PayloadFault tables = read_tables();
    if (tables != PayloadFault::none)
        return fault != PayloadFault::none ? fault : tables;
    boot_state.source = &kPayloadSource;
    if (fault != PayloadFault::none)
        return fault;
    fault = check_payload_crc(read, context, payload.place);
    if (fault == PayloadFault::none && !setup_lines_match_slots())
        fault = PayloadFault::damaged_cabinet;
    return fault;
}

bool start_from_payload(PayloadReadAt read, void *context, uint64_t file_size)
{
    PayloadFault fault = open_payload(read, context, file_size);
    if (fault == PayloadFault::none)
        return true;
    bool texts = boot_state.source != nullptr && open_setup_header();
    platform_show_message(texts ? boot_state.copy_failed_text : kPayloadFallbackText);
    close_setup_list();
    return false;
}

void close_payload()
{
    std::free(payload.slots);
    payload = OpenPayload{};
    if (boot_state.source == &kPayloadSource)
        boot_state.source = nullptr;
}

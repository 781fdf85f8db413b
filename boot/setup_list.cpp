// Reading setup.inf from the current directory through the system seam:
// the header lines at the program's start, the file lines during staging.
// The list is read in binary and the text-mode rules are applied by the
// reader of setup_inf.h, so it reads the same on every system.
#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/setup_inf.h"
#include "boot/setup_list.h"

namespace {

long read_platform_file(void *source, void *buffer, size_t size)
{
    return platform_read(*static_cast<PlatformFile *>(source), buffer, size);
}

}  // namespace

bool open_setup_header()
{
    SetupList *list = &boot_state.setup_list;
    close_setup_list();
    if (const StagingSource *source = boot_state.source) {
        SetupReadFunction read = nullptr;
        void *context = nullptr;
        if (!source->open_setup(&read, &context))
            return false;
        list->from_source = true;
        begin_setup_reader(&list->reader, read, context);
    } else {
        list->file = platform_open_read(kSetupFileName);
        if (list->file == kNoFile)
            return false;
        begin_setup_reader(&list->reader, read_platform_file, &list->file);
    }
    char *texts[kSetupHeaderLines] = {boot_state.window_text, boot_state.no_space_text,
                                      boot_state.copy_failed_text};
    for (char *text : texts) {
        if (read_setup_line(&list->reader, text, kSetupBufferSize) < 0) {
            close_setup_list();
            return false;
        }
    }
    return true;
}

ListRead read_list_line(char *line)
{
    SetupList *list = &boot_state.setup_list;
    if (list->file == kNoFile && !list->from_source)
        return ListRead::ended;
    if (read_setup_line(&list->reader, line, kSetupBufferSize) >= 0)
        return ListRead::line;
    return list->reader.failed ? ListRead::failed : ListRead::ended;
}

void close_setup_list()
{
    boot_state.setup_list.from_source = false;
    if (boot_state.setup_list.file == kNoFile)
        return;
    platform_close(boot_state.setup_list.file);
    boot_state.setup_list.file = kNoFile;
}

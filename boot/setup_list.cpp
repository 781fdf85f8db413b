// Reading setup.inf from the program's own directory through the system
// seam: the header lines at the program's start, the file lines during
// staging. The list is read in binary; the reader of setup_inf.h tells its
// encoding and applies the text-mode rules, so it reads the same on every
// system.
#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/setup_inf.h"
#include "boot/setup_list.h"
#include "boot/staging_source.h"

namespace {

long read_platform_file(void *source, void *buffer, size_t size)
{
    return platform_read(*static_cast<PlatformFile *>(source), buffer, size);
}

// media_dir = the directory of the program's own file, with its backslash.
bool find_media_directory()
{
    BootChar *media = boot_state.media_dir;
    if (!platform_program_path(media, kSetupBufferSize))
        return false;
    size_t length = text_length(media);
    while (length > 0 && media[length - 1] != u'\\')
        --length;
    media[length] = 0;
    return length > 0;
}

}  // namespace

bool open_setup_header()
{
    SetupList *list = &boot_state.setup_list;
    close_setup_list();
    BootChar path[kSetupBufferSize];
    if (!find_media_directory() || !text_copy(path, kSetupBufferSize, boot_state.media_dir) ||
        !text_append(path, kSetupBufferSize, kSetupFileNameText))
        return false;
    if (const StagingSource *source = boot_state.source) {
        SetupReadFunction read = nullptr;
        void *context = nullptr;
        if (!source->open_setup(&read, &context))
            return false;
        list->from_source = true;
        begin_setup_reader(&list->reader, read, context);
    } else {
        list->file = platform_open_read(path);
        if (list->file == kNoFile)
            return false;
        list->file_open = true;
        begin_setup_reader(&list->reader, read_platform_file, &list->file);
    }
    BootChar *texts[kSetupHeaderLines] = {boot_state.window_text, boot_state.no_space_text,
                                          boot_state.copy_failed_text};
    for (BootChar *text : texts) {
        if (read_setup_line(&list->reader, text, kSetupBufferSize) < 0) {
            close_setup_list();
            return false;
        }
    }
    return true;
}

ListRead read_list_line(BootChar *line)
{
    SetupList *list = &boot_state.setup_list;
    if (!list->file_open && !list->from_source)
        return ListRead::ended;
    if (read_setup_line(&list->reader, line, kSetupBufferSize) >= 0)
        return ListRead::line;
    return list->reader.failed ? ListRead::failed : ListRead::ended;
}

void close_setup_list()
{
    boot_state.setup_list.from_source = false;
    if (!boot_state.setup_list.file_open)
        return;
    platform_close(boot_state.setup_list.file);
    boot_state.setup_list.file_open = false;
}

#include "check_serving.h"

#include "sandbox/worker_pipe.h"

namespace lumotra {

Check_reply check_picture(Picture_reader& reader, std::string_view picture) {
    Check_reply reply;
    if (const std::optional<Grey_picture> grey = reader.decode_grey(picture)) {
        reply.is_picture = true;
        reply.symbols = scan_symbols(*grey);
    }
    reader.release_large_buffers();
    return reply;
}

int serve_checks(Picture_reader& reader) {
    // As much as the program's end of the pipe holds: a forum picture in one read. Static, so
    // that only the pages a read reached take memory, and none of the heap the checks use.
    constexpr std::size_t chunk = 1024 * 1024;
    static char buffer[chunk];
    Request_reader requests;
    for (;;) {
        const std::size_t got = read_from_program(buffer, chunk);
        if (got == 0)
            return 0;
        std::size_t offset = 0;
        while (offset < got) {
            std::size_t used = 0;
            const Reading reading = requests.feed(buffer + offset, got - offset, used);
            offset += used;
            if (reading == Reading::malformed)
                return 2;
            if (reading == Reading::more)
                break;
            std::string answer = encode_reply(check_picture(reader, requests.picture()));
            if (answer.empty()) // codes holding more than a reply may: no picture worth it
                answer = encode_reply({});
            requests.reset();
            if (!write_to_program(answer.data(), answer.size()))
                return 0;
        }
    }
}

} // namespace lumotra

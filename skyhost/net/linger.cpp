/*
 * Ends connections in two steps. linger_close sends the last words, shuts the write side and hands
 * the socket to the loop; then either the read watch, through drain, or the timer leads to finish,
 * which closes it. Both callbacks share one Linger record, and count goes up and down once for
 * each socket taken in.
 */
#include "skyhost/net/linger.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace skyhost {

namespace {

struct Linger {
    int owner = 0;
    int fd = -1;
    size_t read = 0;
};

void finish(Loop& loop, Lingering& lingering, const std::shared_ptr<Linger>& l) {
    if (l->fd < 0) return;
    loop_close_owner(loop, l->owner);  // its watch and its timer
    close(l->fd);
    l->fd = -1;
    if (--lingering.count == 0 && lingering.drained) lingering.drained();
}

void drain(Loop& loop, Lingering& lingering, const std::shared_ptr<Linger>& l) {
    char buf[4096];
    for (;;) {
        ssize_t n = recv(l->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return finish(loop, lingering, l);  // the client's end, or an error
        l->read += static_cast<size_t>(n);
        if (l->read >= kLingerBytes) return finish(loop, lingering, l);
    }
}

}  // namespace

void linger_close(Loop& loop, Lingering& lingering, int fd, const char* last, size_t last_length) {
    if (fd < 0) return;
    if (last_length > 0) send(fd, last, last_length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (lingering.closing || lingering.count >= kMaxLingering || shutdown(fd, SHUT_WR) != 0) {
        close(fd);
        return;
    }
    auto l = std::make_shared<Linger>();
    l->owner = loop_open_owner(loop);
    l->fd = fd;
    lingering.count++;
    // The callbacks run after this call has returned and hold plain pointers, so the loop and the
    // Lingering must outlive the sockets lingering in them.
    Lingering* ling = &lingering;
    Loop* lp = &loop;
    loop_watch(loop, l->owner, fd, POLLIN, [lp, ling, l](short) { drain(*lp, *ling, l); });
    loop_timer(loop, l->owner, kLingerMs, [lp, ling, l] { finish(*lp, *ling, l); });
}

}  // namespace skyhost

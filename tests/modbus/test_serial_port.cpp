// The serial port under RTU and ASCII: line settings, exclusive use, restoring
// the port on close, and the constructors' checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "modbus/modbus_serial.h"
#include "tests/modbus/modbus_support.h"
#include "tests/modbus/peer.h"

namespace {

// Value-initialised, so the members not passed in, such as the flow control mode and the pre-write
// delay, are zero. Data and stop bits are narrowed to one byte.
modbus_serial_data line(int baud, char parity, int data_bits, int stop_bits) {
    modbus_serial_data d{};
    d.baud = baud;
    d.parity = parity;
    d.data_bits = static_cast<std::uint8_t>(data_bits);
    d.stop_bits = static_cast<std::uint8_t>(stop_bits);
    return d;
}

// Converts without opening a port, so the settings can be checked bit by bit even for combinations
// a pseudo-terminal would not keep.
termios settings_of(const modbus_serial_data &d) {
    termios t;
    EXPECT_TRUE(dravink::serial_settings(d, &t));
    return t;
}

// A pty's settings as its master side sees them (the slave's own).
termios pty_settings(const peer::PtyPeer &p) {
    termios t{};
    EXPECT_EQ(tcgetattr(p.master_fd(), &t), 0);
    return t;
}

}  // namespace

TEST(SerialSettings, CharacterSizeParityAndStopBits) {
    struct Case {
        int data_bits;
        char parity;
        int stop_bits;
        tcflag_t size, parity_flags;
        bool two_stop, inpck;
    };
    // 'S' is parity stuck at 0, CMSPAR without PARODD, and 'M' is parity stuck at 1, with both.
    // The last two rows hold the fallbacks: 9 or 0 data bits give CS8, and 0 stop bits give two.
    for (const Case &c : std::vector<Case>{{8, 'N', 1, CS8, 0, false, false},
                                           {7, 'E', 1, CS7, PARENB, false, true},
                                           {7, 'O', 2, CS7, PARENB | PARODD, true, true},
                                           {6, 'S', 1, CS6, PARENB | CMSPAR, false, true},
                                           {5, 'M', 1, CS5, PARENB | PARODD | CMSPAR, false, true},
                                           {9, 'N', 0, CS8, 0, true, false},
                                           {0, 'N', 2, CS8, 0, true, false}}) {
        SCOPED_TRACE(std::string(1, c.parity) + std::to_string(c.data_bits) +
                     std::to_string(c.stop_bits));
        termios t = settings_of(line(9600, c.parity, c.data_bits, c.stop_bits));
        // CSIZE is a field of several bits, so the whole field is compared; testing for the CS7
        // bits alone would also match CS8.
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_flags);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inpck);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
        // Frames are binary. With ISIG a byte 0x03, the function code for reading holding
        // registers, could raise an interrupt, and with IXON the bytes 0x11 and 0x13 would be
        // taken as flow control.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // With both at zero a read returns at once with whatever is there, even nothing, so
        // waiting has to be done elsewhere.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

TEST(SerialSettings, BaudRateTable) {
    struct Case {
        int baud;
        speed_t speed;
        bool known;
    };
    // Being known and being served at its own speed are separate things: 1440 and 7200 count as
    // known yet map to B9600, while 14400 and 0 map to B9600 as unknown rates.
    for (const Case &c : std::vector<Case>{{50, B50, true},
                                           {1200, B1200, true},
                                           {9600, B9600, true},
                                           {19200, B19200, true},
                                           {115200, B115200, true},
                                           {460800, B460800, true},
                                           {921600, B921600, true},
                                           {1440, B9600, true},
                                           {7200, B9600, true},
                                           {14400, B9600, false},
                                           {0, B9600, false}}) {
        EXPECT_EQ(dravink::serial_speed(c.baud), c.speed) << c.baud;
        EXPECT_EQ(dravink::serial_speed_known(c.baud), c.known) << c.baud;
        termios t = settings_of(line(c.baud, 'N', 8, 1));
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
    }
}

TEST(SerialConstructor, DevicePathAndParityChecks) {
    struct Case {
        std::string device;
        char parity;
        bool ok;
        const char *message;
    };
    // The same table runs against both constructors, so their checks and messages must agree.
    for (auto make : {modbus_ctx_new_rtu, modbus_ctx_new_ascii}) {
        // The path may have 15 characters: "/dev/" and ten more pass, eleven more make 16 and are
        // refused rather than opened under a shortened name. Parity is case-sensitive, and a bad
        // letter is refused without a message.
        for (const Case &c :
             std::vector<Case>{{"/dev/ttyS1", 'N', true, ""},
                               {std::string("/dev/") + std::string(10, 'x'), 'E', true, ""},  // 15
                               {std::string("/dev/") + std::string(11, 'x'), 'E', false,
                                "The device string has been truncated\n"},  // 16
                               {"", 'N', false, "The device string is empty\n"},
                               {"/dev/ttyS0", 'X', false, ""},
                               {"/dev/ttyS0", 'n', false, ""},
                               {"/dev/ttyS0", 'S', true, ""},
                               {"/dev/ttyS0", 'M', true, ""}}) {
            peer::StreamCapture cap;
            errno = 0;
            CtxPtr ctx(make(c.device.c_str(), 9600, c.parity, 8, 1));
            int err = errno;
            cap.stop();
            EXPECT_EQ(ctx != nullptr, c.ok) << c.device << " " << c.parity;
            EXPECT_EQ(cap.err(), c.message);
            if (!c.ok) {
                EXPECT_EQ(err, EINVAL);
            }
            if (ctx) {
                auto *d = static_cast<modbus_serial_data *>(ctx->backend_data);
                EXPECT_EQ(d->device, c.device);
                EXPECT_EQ(d->flow_control_mode, 0);
                EXPECT_EQ(d->line_mode, 0);
                EXPECT_EQ(d->pre_write_delay_ms, 0);
            }
        }
    }
}

TEST(SerialPort, OpenAppliesTheLineAndCloseGivesTheOldSettingsBack) {
    peer::PtyPeer pty;
    // Settings the port had before the gateway: 1200 baud, canonical, echo.
    termios before = pty_settings(pty);
    // These values differ from what the open below asks for, in speed, stop bits, parity flags and
    // local modes, so both the change and its undoing are visible.
    cfsetispeed(&before, B1200);
    cfsetospeed(&before, B1200);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_oflag |= OPOST;
    before.c_cflag &= ~(CSTOPB | PARODD | CMSPAR);
    ASSERT_EQ(tcsetattr(pty.master_fd(), TCSANOW, &before), 0);
    // Read back, because the driver may not keep the settings exactly as asked; the final
    // comparison needs what it really held.
    before = pty_settings(pty);

    CtxPtr ctx(modbus_ctx_new_rtu(pty.slave_path().c_str(), 38400, 'M', 8, 2));
    ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
    int fd = modbus_ctx_get_socket(ctx.get());
    EXPECT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    // A pseudo-terminal forces 8 data bits without parity enable; everything
    // else it keeps as the library set it.
    termios during = pty_settings(pty);
    EXPECT_EQ(cfgetospeed(&during), B38400);
    EXPECT_NE(during.c_cflag & CSTOPB, 0u);
    EXPECT_NE(during.c_cflag & PARODD, 0u);
    EXPECT_NE(during.c_cflag & CMSPAR, 0u);
    EXPECT_NE(during.c_iflag & INPCK, 0u);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(during.c_cc[VMIN], 0);
    EXPECT_EQ(during.c_cc[VTIME], 0);

    // The master side stays open, so the settings can still be read once the slave side is closed.
    modbus_ctx_close(ctx.get());
    modbus_ctx_set_socket(ctx.get(), -1);
    termios after = pty_settings(pty);
    EXPECT_EQ(cfgetospeed(&after), B1200);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

TEST(SerialPort, SecondOpenFailsWhileTheFirstHoldsThePort) {
    peer::PtyPeer pty;
    CtxPtr first(modbus_ctx_new_rtu(pty.slave_path().c_str(), 9600, 'N', 8, 1));
    // An ASCII context on the same path, so the hold has to work across framings and not just
    // between two RTU contexts.
    CtxPtr second(modbus_ctx_new_ascii(pty.slave_path().c_str(), 9600, 'N', 8, 1));
    ASSERT_EQ(modbus_ctx_connect(first.get()), 0);

    peer::StreamCapture cap;
    EXPECT_EQ(modbus_ctx_connect(second.get()), -1);
    cap.stop();
    EXPECT_EQ(cap.err(), "ERROR Can't open the device " + pty.slave_path() + " (" +
                             std::strerror(EBUSY) + ")\n");
    // The failed connect leaves no descriptor behind, so the same context can simply try again
    // once the first has closed.
    EXPECT_EQ(modbus_ctx_get_socket(second.get()), -1);

    modbus_ctx_close(first.get());
    modbus_ctx_set_socket(first.get(), -1);
    EXPECT_EQ(modbus_ctx_connect(second.get()), 0);
    modbus_ctx_close(second.get());
}

TEST(SerialPort, MissingDeviceFailsWithItsReason) {
    // At 14 characters the path passes the constructor's length check, so the failure comes from
    // opening the device.
    CtxPtr ctx(modbus_ctx_new_rtu("/dev/nonexist0", 9600, 'N', 8, 1));
    peer::StreamCapture cap;
    EXPECT_EQ(modbus_ctx_connect(ctx.get()), -1);
    cap.stop();
    // The test does not switch the trace on, so a failed open is reported without it.
    EXPECT_EQ(cap.err(), std::string("ERROR Can't open the device /dev/nonexist0 (") +
                             std::strerror(ENOENT) + ")\n");
    EXPECT_EQ(modbus_ctx_get_socket(ctx.get()), -1);
}

TEST(SerialPort, UnknownBaudRateOpensAt9600AndWarnsOnlyWhenTracing) {
    struct Case {
        int baud;
        bool warns;
    };
    // All three rates end at B9600, but 1440 and 7200 count as known rates, so only 14400 gives a
    // warning.
    for (const Case &c : std::vector<Case>{{14400, true}, {7200, false}, {1440, false}}) {
        peer::PtyPeer pty;
        CtxPtr ctx(modbus_ctx_new_rtu(pty.slave_path().c_str(), c.baud, 'N', 8, 1));
        ctx->debug = 1;
        peer::StreamCapture cap;
        ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
        cap.stop();
        termios t = pty_settings(pty);
        EXPECT_EQ(cfgetospeed(&t), B9600) << c.baud;
        std::string warning = "WARNING Unknown baud rate " + std::to_string(c.baud) + " for " +
                              pty.slave_path() + " (B9600 used)\n";
        EXPECT_EQ(cap.err(), c.warns ? warning : "") << c.baud;
        // The trace goes to standard output and names the rate asked for, not the one in use; the
        // warning goes to standard error.
        EXPECT_EQ(cap.out(), "[MODBUS] Opening " + pty.slave_path() + " at " +
                                 std::to_string(c.baud) + " bauds (N, 8, 1)\n");
        modbus_ctx_close(ctx.get());
    }
    // Without the trace the unknown rate is silent.
    peer::PtyPeer pty;
    CtxPtr ctx(modbus_ctx_new_rtu(pty.slave_path().c_str(), 14400, 'N', 8, 1));
    peer::StreamCapture cap;
    ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
    cap.stop();
    EXPECT_EQ(cap.err(), "");
    EXPECT_EQ(cap.out(), "");
    modbus_ctx_close(ctx.get());
}

TEST(SerialPort, FlushDiscardsPendingInput) {
    peer::PtyPeer pty;
    CtxPtr ctx(modbus_ctx_new_rtu(pty.slave_path().c_str(), 9600, 'N', 8, 1));
    ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
    CtxConnection keep(ctx.get());
    // What the master writes arrives as input on the slave side, where the library reads.
    ASSERT_EQ(write(pty.master_fd(), "garbage", 7), 7);
    // Waits up to 5 s for the bytes to arrive; a flush before that might find nothing to discard
    // and would prove nothing.
    pollfd p{ctx->descriptor, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(modbus_ctx_flush(ctx.get()), 0);
    char c;
    // With VMIN and VTIME at zero an empty port reads as 0 and not as an error.
    EXPECT_EQ(read(ctx->descriptor, &c, 1), 0);  // nothing left
}

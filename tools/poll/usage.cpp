// zumik-poll --help.
#include "poll/options.h"

namespace zpoll {

std::string UsageText(const char* program) {
  const std::string p = program;
  return "Usage: " + p + " [OPTION...] LINE [VARIABLE...]\n" + "       " + p +
         " [OPTION...] --via SOCKET [VARIABLE...]\n" +
         R"(
Polls instruments on a serial line through libzumik.so: reads the named
variables over and over and shows their values, reads once, writes, and
scans a line for the stations that answer. Options may come before or
after the operands; short ones may be bundled (-Bq) and take their value
joined or separate (-b9600, -b 9600), long ones after = or separate
(--baud=9600, --baud 9600); "--" ends the options.

Lines
  /dev/ttyUSB0               a serial device (or a pseudo-terminal), by its
                             path
  tcp:HOST:PORT              a raw TCP stream to a serial device server or
                             ser2net in raw mode: the line's bytes as they
                             are; the server sets the line (-b, -d, -p and
                             -s are not sent; other values than 9600 8N1
                             bring a warning)
  rfc2217:HOST:PORT          telnet with the COM-PORT-OPTION (RFC 2217), as
                             ser2net's telnet mode speaks it: the rate, data
                             bits, parity and stop bits given here are set
                             on the server's line, and a server that sets
                             others is refused (exit 3)
  HOST is a name or an address, an IPv6 address in brackets ([::1]). A
  connection the server closes is a line that has gone, as a device that
  hangs up (exit 4, or --reconnect), and so is a server that sends more
  than a serial line carries (256 KiB within a second). Network lines take
  no lock.

Variables
  ASCII frames (the default)  STATION:NAME, e.g. 1:PV 1:OP 2:SP. NAME is a
                              parameter as the instrument shows it;
                              --list-params lists them. Another case is
                              taken where it names one parameter only.
  binary frames (-B)          STATION:AREA:ADDRESS:COUNT, COUNT registers
                              of 16 bits, two per value, e.g. 2:0:10:4
  STATION may be a list: 1-8:PV and 1,3,5:PV,OP name one variable per
  station and name. In single-station mode (-a) the station may be left
  out: PV, 0:10:4. A variable named twice is polled once.
  In binary mode the driver's read list merges neighbouring variables and
  splits long ones, counting registers, while a read stores one value per
  two registers from its start: a set in which a variable would be left
  partly unread is refused (exit 2) with what to change.

Serial line
  -b, --baud RATE            a standard rate from 50 to 1000000 (9600)
  -d, --data-bits N          7 or 8 (8); binary frames need 8
  -p, --parity P             none, even or odd, or n, e, o (none)
  -s, --stop-bits N          1 or 2 (1)
      --rs485 MODE           RS-485 direction control by the serial
                             driver: rts-on-send or rts-after-send, with
                             ,before=MS and ,after=MS (0 to 100), or off;
                             for a UART whose transceiver hangs on RTS (a
                             line that cannot do it is refused, exit 3)
  -t, --timeout MS           response timeout, 1 to 600000 (500)
  -g, --gap MS               silence that ends an answer of open length,
                             1 to 60000 (20)
      --guard MS             after an answer that did not come whole within
                             -t, listen MS more before the next frame and
                             drop what comes: a late answer is never taken
                             for the next request's; 0 to 600000, 0: off
                             (default: -t again, plus 16 characters at -b)
      --reconnect            when the line goes away (its far end closes,
                             an adapter is unplugged), reopen it, after
                             0.1 s and then doubling up to 2 s until an
                             exchange is answered again, and go on
                             (also waits for a line missing at start);
                             the statistics count the outages. Without it
                             the run ends there (exit 4)
      --force                use a line that another program has locked
  A device is locked (flock and its UUCP lock file) while in use; a device
  another program holds is refused (exit 3), and it is left with the
  settings it had. A pseudo-terminal carries bytes whatever the
  settings: data bits and parity are accepted for it with a warning.

A gateway's line
      --via SOCKET           no line of its own: the requests go through the
                             running zumik-gateway that lends its line on
                             SOCKET (its lend section), between its own
                             exchanges, with the checks of its sets: reads
                             of its variables, writes of its writable ones,
                             one value each; its line, settings and driver
                             hold, so the options of a line and driver of
                             this program's own are refused (-B must match
                             its frames). A request it does not send fails
                             with its reason, code 0 (exit 1)

Driver
  -B, --binary               binary frames instead of ASCII poll and write
                             frames
  -a, --single-station N     single-station mode: every request goes to
                             station N, 0 to 255 (default: multi-station
                             mode)
  -r, --retries N            repeats of each exchange after a bad answer,
                             0 to 1000 (2); the count starts afresh with
                             every exchange (0 with --scan)
  -R, --max-registers N      most registers one binary request carries,
                             1 to 116 (32); ASCII frames carry one parameter
      --probe-max TIME       a station whose reads got no answer twice in
                             a row is probed instead of asked on every
                             pass: one frame without repeats after 1 s,
                             then twice as long each time up to TIME (30,
                             500ms, 2m; at most 1h), while its other reads
                             fail at once without going on the line; any
                             answer puts it back (0, the default: every
                             read goes out)
  -L, --library PATH         the libzumik.so to load (default: the one built
                             or installed with this program, else the
                             system's loader path)

Requests
  -o, --once VARIABLE        read once (repeatable)
  -w, --write VARIABLE=V[,V...]
                             write (repeatable). ASCII: one decimal value,
                             0.0 to 999.9, sent with one decimal (42.55
                             goes out as 42.6, with a warning); binary:
                             area 0, one value per two registers, e.g.
                             2:0:10:4=1.5,2.5. The record shows the value
                             the frame carried.
      --scan STATIONS        poll PV (binary: 0:0:2) of each station once,
                             e.g. --scan 1-32, and show which answer, with
                             their round trip; no variables with it
      --send HEX             send one frame as given ("04 30 30 31 31 50 56
                             05"), show the answer's bytes and the driver's
                             verdict on them; the line alone with it
      --monitor              only listen: split what comes on the line (both
                             directions of another host's exchanges) into
                             requests, answers and noise, each with its time
                             and meaning, until Ctrl-C or -D

Running
  -c, --count N              stop after N passes over the variables,
                             1 to 1000000000
  -D, --duration TIME        stop after TIME (10, 2.5, 500ms, 1m)
  -i, --interval MS          start a pass every MS, 0 to 3600000 (250); a
                             pass that takes longer is an overrun: the next
                             starts at once, and the statistics count it
      --pause                -i is the pause after each pass instead
  Without a variable to poll, the program ends when its one-shot reads and
  writes are done. Ctrl-C, SIGTERM and SIGHUP stop it cleanly and at
  once, also during a long -t (an answer underway is still taken).

Output
      --table                live table, fitted to the terminal's width (the
                             default on a terminal; elsewhere printed once,
                             at the end, as wide as COLUMNS says)
  -j, --json                 JSON lines with timestamps (the default when
                             the output is not a terminal)
      --csv                  CSV with a header line; the columns are the
                             JSON lines' field names
  -x, --hex                  values as the bytes the driver delivers
  -q, --quiet                no values; failures (with their variable and
                             station), errors and the statistics only, on
                             standard error
  -T, --trace                the line settings, then every frame and answer
                             in hex with the driver's result code and the
                             round trip, each line with a timestamp, on
                             standard error
      --list-params          the parameters of the ASCII frames and their
                             names
  -h, --help                 this text
  -V, --version              the program's version

Exit status
  0  all succeeded and every polled variable got a value (a scan: some
     station answered)
  1  some exchange or request failed for good (a scan: none answered)
  2  usage error, or variables the read list would leave unread
  3  the line or the library could not be opened, the line is locked, or
     a server did not set the line as asked
  4  the line went away (with --reconnect: and was not back at the end)
  5  the output could not be written (a closed pipe ends the run quietly)
  6  the device server refused the connection: it closed it at once (its
     words, such as "Port's device already in use", are in the message)
  With --via: 3 the socket cannot be reached or the gateway does not let
  this user in; 4 the gateway stopped or closed the connection.

Examples
  )" + p +
         R"( /dev/ttyUSB0 1:PV 1:OP 1:SP 2:PV
  )" + p +
         R"( /dev/ttyUSB0 1-8:PV,SP --reconnect
  )" + p +
         R"( -b 19200 -p even -d 7 /dev/ttyS0 3:PV -c 10 --csv
  )" + p +
         R"( tcp:192.168.1.50:4001 1:PV 2:PV
  )" + p +
         R"( rfc2217:devserver:2217 -b 19200 -p even -d 7 1:PV
  )" + p +
         R"( -w 1:SP=42.5 -o 1:SP /dev/ttyUSB0
  )" + p +
         R"( --scan 1-32 -t 100 /dev/ttyUSB0
  )" + p +
         R"( -B -R 16 /dev/ttyUSB0 1:0:0:8 2:0:10:4 -D 30s -j
  )" + p +
         R"( -B -a 5 -w 0:10:2=12.5 /dev/ttyUSB0 0:10:2 -T -c 3
  )" + p +
         R"( --via /run/zumik/line1.sock -w 1:SP=40 -o 1:SP
)";
}

}  // namespace zpoll

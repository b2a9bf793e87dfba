// The fixed texts, places and lists of runlift, in one place. Internals take
// directories and paths as parameters so that tests can point them at a
// temporary tree; these are the values the program uses for real.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace runlift {

// Progress records for the web interface.
inline constexpr std::string_view kProgressDirectory =
    "/usr/share/orvanesuite/ressources/logs/web/";
inline constexpr std::string_view kProgressFileName = "upgrade.php47.progress";
inline constexpr unsigned kProgressFileMode = 0755;
inline constexpr long long kFailurePercent = 110;

// One run at a time: the lock held for a whole run.
inline constexpr std::string_view kLockPath = "/run/runlift.lock";
inline constexpr unsigned kLockFileMode = 0600;

// A command's process group that has not ended this long after a stop
// signal was passed on to it is killed with SIGKILL.
inline constexpr std::chrono::seconds kStopGracePeriod{10};
// The environment variable that may set another grace period, up to this.
inline constexpr std::string_view kStopGraceVariable = "RUNLIFT_STOP_GRACE";
inline constexpr std::chrono::seconds kMaxStopGrace{600};

// The file-creation mask of the whole run, whatever the caller's: what it
// installs and the records it creates get the modes a package manager gives
// (a strict 077 would leave PHP unreadable to the web server, a loose 000
// would let others into the scratch data).
inline constexpr unsigned kRunUmask = 022;

// Every log line of a run is also appended here, for the admin (standard
// error goes to the web interface, which keeps nothing).
inline constexpr std::string_view kLogPath = "/var/log/runlift.log";
inline constexpr unsigned kLogFileMode = 0640;

// Scratch data.
inline constexpr std::string_view kDownloadDirectory = "/tmp/";
inline constexpr std::string_view kArchivePath = "/tmp/7.40.tar.gz";
inline constexpr std::string_view kExtractionDirectory = "/tmp/php/";
inline constexpr std::string_view kArchiveUrlPath = "/download/Debian10-php/7.40.tar.gz";

// Unpacking. The archive's owners, set-id bits and modes beyond the umask
// never reach the system, and the caller's TAR_OPTIONS does not apply.
inline constexpr std::string_view kUnpackCommandPrefix =
    "TAR_OPTIONS= tar --no-same-owner --no-same-permissions ";
inline constexpr std::string_view kListCommandPrefix =
    "TAR_OPTIONS= tar --list --verbose --numeric-owner --quoting-style=escape -f ";

// Archive download. Only connection-level limits: a large archive on a slow
// line may take as long as it needs, but a server that stops sending must not
// hold the upgrade forever.
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::minutes kIdleTimeout{5};  // no byte received for this long fails
// A body that arrives at less than kLowSpeedBytes a second on average over
// kLowSpeedWindow (counted from the end of the response's head, one window
// after the other) fails: a server that trickles a byte now and then ends.
inline constexpr std::int64_t kLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kLowSpeedWindow{60};
// The most a body may hold when the server announced no size (a
// Content-Length of 0 or below): this, and never more than the space left
// for users on the download's file system when the body starts.
inline constexpr std::int64_t kUnannouncedBodyCap = std::int64_t{1} << 30;
// The server's answer (a response head, all of a HEAD) must be complete in
// this time, however it trickles; the body of a GET has no such limit.
inline constexpr std::chrono::minutes kAnswerTimeout{5};
// runlift -check asks about the archive within this time at most.
inline constexpr std::chrono::seconds kCheckAnswerTimeout{30};
inline constexpr long kMaxRedirects = 10;
inline constexpr long kReceiveBufferSize = 256 * 1024;
inline constexpr std::chrono::seconds kMonitorPeriod{1};
inline constexpr unsigned kDownloadFileMode = 0666;

// OpenSSL's libcrypto, which computes the archive's SHA-256 (it is libcurl's
// too), by the sonames tried in this order: OpenSSL 3 (Debian 12 and later),
// then 1.1 (Debian 10 and 11).
inline constexpr std::array<const char*, 2> kLibcryptoSonames = {"libcrypto.so.3",
                                                                 "libcrypto.so.1.1"};

// runlift -check's estimate of the unpacked runtime's size: this many times
// the archive's (a gzip-compressed tree of programs and libraries shrinks to
// about a third; the margin covers the file system's blocks).
inline constexpr unsigned kUnpackedSizeFactor = 4;

// Settings, read from the environment, else from the settings file (the
// same names in both).
inline constexpr std::string_view kServerVariable = "RUNLIFT_SERVER";
inline constexpr std::string_view kArchiveDigestVariable = "RUNLIFT_ARCHIVE_SHA256";
inline constexpr std::string_view kSettingsDirectory = "/etc/orvane-tools";
inline constexpr std::string_view kSettingsFileName = "runlift.conf";

inline constexpr std::string_view kAptSourceList = "/etc/apt/sources.list.d/php.list";
inline constexpr std::string_view kOsRelease = "/etc/os-release";
// The one release the upgrade refuses, compared as text.
inline constexpr std::string_view kRefusedVersionId = "9";

// Programs the upgrade runs or points at. Every command goes through the shell
// so that its patterns, "||" and redirections work.
inline constexpr std::string_view kShell = "/bin/bash";
inline constexpr std::string_view kInterpreter = "/usr/bin/php7.4";
inline constexpr std::string_view kPhpCommand = "/usr/bin/php";
inline constexpr std::string_view kLinkProgram = "/usr/bin/ln";
inline constexpr std::string_view kPamSetupScript = "/usr/share/orvanesuite/exec.pam.php";
inline constexpr std::string_view kPhpIniSetupScript = "/usr/share/orvanesuite/exec.php.ini.php";
inline constexpr std::string_view kPhpFpmInitScript = "/etc/init.d/orvane-phpfpm";

// Status texts of the progress records; the web interface translates the
// placeholders in braces.
inline constexpr std::string_view kStartingText = "{starting}";
inline constexpr std::string_view kDownloadingText = "{downloading}...";
inline constexpr std::string_view kExtractingText = "{extracting}...";
inline constexpr std::string_view kInstallingText = "{installing}...";
inline constexpr std::string_view kUninstallingText = "{uninstalling} 7.3...";
inline constexpr std::string_view kSuccessText = "{success} 7.4...";
inline constexpr std::string_view kReleaseRefusedText = "Debian < 10";

inline constexpr std::array<std::string_view, 6> kRuntimeDirectories = {
    "/usr/include", "/usr/lib", "/usr/share", "/usr/bin", "/usr/sbin", "/etc/php"};

inline constexpr std::array<std::string_view, 7> kObsoleteDirectories = {"/etc/php/7.2",
                                                                         "/etc/php/7.3",
                                                                         "/var/lib/php/modules/7.2",
                                                                         "/var/lib/php/modules/7.3",
                                                                         "/usr/lib/php/20151012",
                                                                         "/usr/lib/php/20170718",
                                                                         "/usr/lib/php/20180731"};

// The first two entries come again as the eleventh and twelfth, and run twice.
inline constexpr std::array<std::string_view, 22> kNewerRuntimeHolds = {
    "php8.1-cli",      "php8.1-common",         "php8*",           "libapache2-mod-php8*",
    "php8.2-cli",      "php8.2-common",         "php8.2-opcache",  "php8.2-phpdbg",
    "php8.2-readline", "php8.2-uploadprogress", "php8.1-cli",      "php8.1-common",
    "php8.1-opcache",  "php8.1-phpdbg",         "php8.1-readline", "php8.1-uploadprogress",
    "php8.3-cli",      "php8.3-common",         "php8.3-opcache",  "php8.3-phpdbg",
    "php8.3-readline", "php8.3-uploadprogress"};

inline constexpr std::array<std::string_view, 11> kPurgedPackages = {
    "dbus",         "apache2",     "apache2-data", "firehol",  "php-memcached", "php-redis",
    "php-igbinary", "php-msgpack", "php-ssh2",     "php-uuid", "php-zip"};

inline constexpr std::array<std::string_view, 20> kOldRuntimeHolds = {
    "php7.3-common", "php7.3-cli",     "php7.3-curl",  "php7.3-dba",    "php7.3-fpm",
    "php7.3-gd",     "php7.3-imap",    "php7.3-json",  "php7.3-ldap",   "php7.3-mbstring",
    "php7.3-mysql",  "php7.3-opcache", "php7.3-pgsql", "php7.3-pspell", "php7.3-readline",
    "php7.3-snmp",   "php7.3-sqlite3", "php7.3-xml",   "php7.3-xmlrpc", "php7.3-zip"};

}  // namespace runlift

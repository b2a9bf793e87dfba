// The upgrade's lists as its tests expect them, written out independently of
// the program's own constants so that an edit to those shows as a failure.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Directories the tests expect in the upgrade's runtime directory list, spelled out here by hand.
inline const std::vector<std::string> kExpectedRuntimeDirectories = {
    "/usr/include", "/usr/lib", "/usr/share", "/usr/bin", "/usr/sbin", "/etc/php"};

// Package names and patterns ending in * that the tests expect held for the newer runtime
// versions, in this order.
inline const std::vector<std::string> kExpectedNewerRuntimeHolds = {
    "php8.1-cli",      "php8.1-common",         "php8*",           "libapache2-mod-php8*",
    "php8.2-cli",      "php8.2-common",         "php8.2-opcache",  "php8.2-phpdbg",
    "php8.2-readline", "php8.2-uploadprogress", "php8.1-cli",      "php8.1-common",
    "php8.1-opcache",  "php8.1-phpdbg",         "php8.1-readline", "php8.1-uploadprogress",
    "php8.3-cli",      "php8.3-common",         "php8.3-opcache",  "php8.3-phpdbg",
    "php8.3-readline", "php8.3-uploadprogress"};

// Packages the tests expect the upgrade to purge, web server and extension packages among them.
inline const std::vector<std::string> kExpectedPurgedPackages = {
    "dbus",         "apache2",     "apache2-data", "firehol",  "php-memcached", "php-redis",
    "php-igbinary", "php-msgpack", "php-ssh2",     "php-uuid", "php-zip"};

// Exact package names, with no patterns, that the tests expect held for the old runtime version.
inline const std::vector<std::string> kExpectedOldRuntimeHolds = {
    "php7.3-common", "php7.3-cli",     "php7.3-curl",  "php7.3-dba",    "php7.3-fpm",
    "php7.3-gd",     "php7.3-imap",    "php7.3-json",  "php7.3-ldap",   "php7.3-mbstring",
    "php7.3-mysql",  "php7.3-opcache", "php7.3-pgsql", "php7.3-pspell", "php7.3-readline",
    "php7.3-snmp",   "php7.3-sqlite3", "php7.3-xml",   "php7.3-xmlrpc", "php7.3-zip"};

}  // namespace test_support

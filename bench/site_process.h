#pragma once

// A benchmark's loopback site in a process of its own, so that the site's memory and threads
// are not counted as the bench's: the site says on its first line where it serves (forum,
// pictures, its CA's file) and serves until a line comes on its input.
#include "loopback_site.h"
#include "settings.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <cstdio>
#include <iostream>
#include <string>

namespace lumotra::bench {

// The site's side, once its routes are in.
inline int serve_until_told(test::Loopback_site& site) {
    const QString ca = site.write_ca_file();
    std::printf("%s %s %s\n", qPrintable(site.forum().base()), qPrintable(site.pictures().base()),
                qPrintable(ca));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

// The bench's side: the addresses and CA of the started `site` into `settings`. False when the
// site said nothing within `timeout_ms` or its CA cannot be read.
inline bool take_site(QProcess& site, int timeout_ms, Settings& settings) {
    site.waitForReadyRead(timeout_ms);
    const QList<QByteArray> parts = site.readLine().trimmed().split(' ');
    if (parts.size() < 3)
        return false;
    settings.forum_base = QString::fromUtf8(parts[0]);
    settings.picture_base = QString::fromUtf8(parts[1]);
    QFile ca(QString::fromUtf8(parts[2]));
    if (!ca.open(QIODevice::ReadOnly))
        return false;
    settings.extra_ca_pem = ca.readAll();
    return true;
}

} // namespace lumotra::bench

#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

namespace lumotra {

// Where the engine talks to. The program uses the compiled-in values; tests hand in their own.
struct Settings {
    QString forum_base;        // "https://" + forum host, no trailing slash
    QString picture_base;      // "http://" + picture host
    QString group_link_prefix; // "https://" + WeChat host + "/g/"
    QString manifest_url;      // the maker's update and notice manifest
    // Extra trust anchors in PEM form. Empty means the system's CA store alone.
    QByteArray extra_ca_pem;
    // The picture worker's executable; empty: the one installed with the program.
    QString picture_worker;
    // The longest one picture may take in a worker before it is taken for hung. The largest
    // pictures the bounds let through take up to about 10 s to decode and scan on the slower
    // build (the bench), and the checks share the cores two to one: 30 s leaves room for a slow
    // machine, and a worker that takes longer is looping.
    std::chrono::milliseconds picture_check_limit{30'000};
};

Settings built_in_settings();

} // namespace lumotra

#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>

// An A1 certificate file (PKCS#12, .pfx or .p12) read in memory: the holder's certificate, its
// key and the authorities the file carries. Files protected the older way (RC2-40, as many
// issuers still deliver them) are read too.
struct Pkcs12Contents
{
    enum Status
    {
        Ok,
        WrongPassword,
        Unreadable, // not a PKCS#12 file, or no certificate with its key in it
    };
    Status status = Unreadable;
    QSslCertificate certificate;
    QSslKey key;
    QList<QSslCertificate> authorities;
};

// Reads file contents with password. Nothing is written anywhere.
Pkcs12Contents ReadPkcs12(const QByteArray& contents, const QByteArray& password);

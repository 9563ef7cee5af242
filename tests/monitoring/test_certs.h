#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <fstream>
#include <string>

// A CA and the certificates the TLS tests need, made with openssl when a test starts: a
// server certificate for localhost and 127.0.0.1, a client certificate ("scraper") from the
// same CA, one from a CA nobody trusts but which bears the trusted one's name (so that clients
// offer it where the trusted CA's certificates are asked for), a second server certificate (for
// rotation) and a key that fits none of them. EC keys, which take no time to make.
class TestCerts {
 public:
  TestCerts() {
    ok = m_dir.isValid() && ca("ca") && ca("other-ca", "ca") && key("stray") &&
         issued("server", "ca", "DNS:localhost,IP:127.0.0.1", "serverAuth") &&
         issued("server2", "ca", "DNS:localhost,IP:127.0.0.1", "serverAuth") &&
         issued("client", "ca", "DNS:scraper,email:scraper@example.org", "clientAuth") &&
         issued("stranger", "other-ca", "DNS:scraper", "clientAuth") &&
         issued("plain-client", "ca", "DNS:plain", "clientAuth");
  }

  // The folder they are in, and a file of it.
  std::string dir() const { return m_dir.path().toStdString(); }
  std::string path(const std::string& name) const { return dir() + '/' + name; }
  // Writes `text` into the folder as `name`; its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  bool ok = false;
  std::string failure;

 private:
  bool run(const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      failure = "openssl " + args.join(QLatin1Char(' ')).toStdString() + ": " +
                p.readAllStandardError().toStdString() + p.errorString().toStdString();
      return false;
    }
    return true;
  }
  bool key(const std::string& name) {
    return run({QStringLiteral("ecparam"), QStringLiteral("-genkey"), QStringLiteral("-name"),
                QStringLiteral("prime256v1"), QStringLiteral("-noout"), QStringLiteral("-out"),
                QString::fromStdString(name + ".key")});
  }
  bool ca(const std::string& name, const std::string& named = {}) {
    return key(name) &&
           run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                QStringLiteral("-key"), QString::fromStdString(name + ".key"),
                QStringLiteral("-subj"),
                QString::fromStdString("/CN=Kalorix test " + (named.empty() ? name : named)),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-out"),
                QString::fromStdString(name + ".crt")});
  }
  bool issued(const std::string& name, const std::string& by, const std::string& sans,
              const std::string& usage) {
    write(name + ".ext", "subjectAltName=" + sans + "\nextendedKeyUsage=" + usage +
                             "\nbasicConstraints=CA:FALSE\n");
    return key(name) &&
           run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"),
                QString::fromStdString(name + ".key"), QStringLiteral("-subj"),
                QString::fromStdString("/CN=" + name), QStringLiteral("-out"),
                QString::fromStdString(name + ".csr")}) &&
           run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QString::fromStdString(name + ".csr"), QStringLiteral("-CA"),
                QString::fromStdString(by + ".crt"), QStringLiteral("-CAkey"),
                QString::fromStdString(by + ".key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                QString::fromStdString(name + ".ext"), QStringLiteral("-out"),
                QString::fromStdString(name + ".crt")});
  }

  QTemporaryDir m_dir;
};

// Signed messages are checked by two verifiers that share no code with the
// signer (dkimpy and Mail::DKIM); the canonical forms and the key store are
// checked against what RFC 6376 and the key folder rules say.
#include "DkimVerifiers.h"
#include "ImageFixtures.h"
#include "TempProgramFolder.h"
#include "TestClock.h"
#include "compose/ComposeMessage.h"
#include "compose/Dkim.h"
#include "compose/DkimKeys.h"
#include "compose/MailMessage.h"

#include <QProcess>
#include <QtTest>

#include <functional>

using namespace bv::compose;

namespace {

const QString kDomain = QStringLiteral("example.com");

bool openssl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// The bytes as the SMTP wire carries them: every line end CR LF.
QByteArray onTheWire(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Every signature passes; or, when it should not, none does. Debian's
// Mail::DKIM knows no Ed25519 and rightly ignores such a signature: it then
// counts neither way, as long as another one was judged.
bool judged(const QString& verdicts, int signatures, bool passes)
{
    const QStringList each = verdicts.split(u',');
    int pass = 0;
    int unknown = 0;
    for (const QString& v : each) {
        if (v == QLatin1String("pass"))
            ++pass;
        else if (v.contains(QLatin1String("unsupported algorithm ed25519-sha256")))
            ++unknown;
    }
    if (each.size() != signatures || unknown == signatures)
        return false;
    return passes ? pass + unknown == signatures : pass == 0;
}

void setAge(const QString& path, int secondsAgo)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo),
                             QFileDevice::FileModificationTime));
}

} // namespace

class TestDkim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void relaxedHeader_data();
    void relaxedHeader();
    void relaxedBody_data();
    void relaxedBody();
    void signedMessages_passBothVerifiers_data();
    void signedMessages_passBothVerifiers();
    void largeMessage_signedFromItsStagingFileAsInMemory();
    void keyFolder_newestOfEachKindSigns_brokenKeysStop_data();
    void keyFolder_newestOfEachKindSigns_brokenKeysStop();
    void createdKey_ownerOnly_signs_selectorNotReused();
    void txtRecord_splitIntoStringsOf255();

private:
    QTemporaryDir m_keys;
    QString m_rsa, m_rsa2, m_ed, m_rsa1024, m_encrypted;
    std::shared_ptr<const DkimKey> m_rsaKey, m_edKey;
    bv::test::DkimVerifiers m_verifiers;
};

void TestDkim::initTestCase()
{
    m_rsa = m_keys.filePath("a.pem");
    m_rsa2 = m_keys.filePath("b.pem");
    m_ed = m_keys.filePath("ed.pem");
    m_rsa1024 = m_keys.filePath("short.pem");
    m_encrypted = m_keys.filePath("locked.pem");
    QVERIFY(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", m_rsa}));
    QVERIFY(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", m_rsa2}));
    QVERIFY(openssl({"genpkey", "-algorithm", "ed25519", "-out", m_ed}));
    QVERIFY(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", m_rsa1024}));
    QVERIFY(openssl({"genpkey", "-algorithm", "ed25519", "-aes256", "-pass", "pass:x", "-out", m_encrypted}));
    m_rsaKey = DkimKey::load(m_rsa);
    m_edKey = DkimKey::load(m_ed);
    QMap<QString, QByteArray> records;
    records.insert("a._domainkey.example.com", m_rsaKey->txtRecord());
    records.insert("ed._domainkey.example.com", m_edKey->txtRecord());
    QVERIFY2(m_verifiers.start(records), qPrintable(m_verifiers.error()));
}

void TestDkim::relaxedHeader_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("canonical");
    QTest::newRow("name lower-cased") << QByteArray("SubJect: Hi") << QByteArray("subject:Hi\r\n");
    QTest::newRow("blanks around the colon")
        << QByteArray("Subject \t:  Hi") << QByteArray("subject:Hi\r\n");
    QTest::newRow("folded, runs of blanks, tab")
        << QByteArray("Subject: a  b\r\n\tc \t d  ") << QByteArray("subject:a b c d\r\n");
    QTest::newRow("fold right after the colon")
        << QByteArray("To:\r\n \"Ann\" <a@x.org>") << QByteArray("to:\"Ann\" <a@x.org>\r\n");
    QTest::newRow("empty value") << QByteArray("Cc: \t") << QByteArray("cc:\r\n");
    QTest::newRow("encoded word kept as it is")
        << QByteArray("From: =?utf-8?Q?J=C3=BCrgen?= <j@x.org>")
        << QByteArray("from:=?utf-8?Q?J=C3=BCrgen?= <j@x.org>\r\n");
}

void TestDkim::relaxedHeader()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, canonical);
    QCOMPARE(RelaxedHeader(field), canonical);
}

void TestDkim::relaxedBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("canonical");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("only empty and blank lines") << QByteArray("\r\n \r\n\t\r\n") << QByteArray();
    QTest::newRow("trailing empty lines dropped")
        << QByteArray("a\r\n\r\n\r\n") << QByteArray("a\r\n");
    QTest::newRow("inner empty lines kept")
        << QByteArray("a\r\n\r\n\r\nb\r\n") << QByteArray("a\r\n\r\n\r\nb\r\n");
    QTest::newRow("blanks at line ends dropped, runs made one")
        << QByteArray("a \t b  \r\n  c\t\r\n") << QByteArray("a b\r\n c\r\n");
    QTest::newRow("last line without its end")
        << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("dot lines as they stand")
        << QByteArray(".\r\n..x\r\n") << QByteArray(".\r\n..x\r\n");
    QTest::newRow("lone LF and lone CR end lines, as on the wire")
        << QByteArray("a\nb\rc\r\n\n") << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("8-bit bytes as they stand")
        << QByteArray("Gr\xfc\xdf" "e \xc3\xa9\r\n") << QByteArray("Gr\xfc\xdf" "e \xc3\xa9\r\n");
}

void TestDkim::relaxedBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, canonical);
    // Whole, and cut into every piece size up to 4: a CR and its LF, or a
    // run of blanks, split over two pieces must not change the result.
    for (int piece = 0; piece <= 4; ++piece) {
        RelaxedBodyHash hash;
        hash.keepText();
        if (piece == 0)
            hash.feed(body);
        else
            for (qsizetype i = 0; i < body.size(); i += piece)
                hash.feed(QByteArrayView(body).sliced(i, qMin<qsizetype>(piece, body.size() - i)));
        const QByteArray digest = hash.finish();
        QCOMPARE(hash.text(), canonical);
        QCOMPARE(digest, QCryptographicHash::hash(canonical, QCryptographicHash::Sha256));
    }
}

void TestDkim::signedMessages_passBothVerifiers_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("signatures");
    QTest::addColumn<bool>("passes");

    bv::test::TestClock clock;
    QTemporaryDir images;
    QVERIFY(bv::test::writeFile(images.filePath("logo.png"), bv::test::pngBytes(60)));
    QVERIFY(bv::test::writeFile(images.filePath("photo.jpg"), bv::test::jpegBytes(80)));
    const auto both = std::make_shared<DkimSigner>(kDomain, std::vector{m_rsaKey, m_edKey});
    const auto rsa = std::make_shared<DkimSigner>(kDomain, std::vector{m_rsaKey});

    TIpMailMessage composed(clock);
    ComposeMessage(composed,
                   {QStringLiteral("Jürgen Müller <news@Example.COM>"),
                    QStringLiteral("Ein sehr langer Betreff über Gärten, Werkzeug und alles, was "
                                   "im Frühling wächst, damit er gefaltet wird"),
                    QStringLiteral("Hallo {{-firstname-}},\r\n.\r\n.Punkt am Anfang\r\n\r\n\r\n"),
                    QStringLiteral("<p>Grüße</p>{{-img:") + images.filePath("logo.png") +
                        QStringLiteral("-}}{{-img:") + images.filePath("photo.jpg") +
                        QStringLiteral("-}}")},
                   "Mr.", "Zoë", "Ångström");
    composed.setMailTo({QStringLiteral("\"Zoë Ångström\" <zoe@example.org>")});
    composed.setUserFields({"X-Mailer: Brevicast", "List-Unsubscribe: <mailto:u@example.com>",
                            "List-Unsubscribe-Post: List-Unsubscribe=One-Click"});
    composed.setSigner(both);
    const QByteArray signedComposed = composed.Encode();
    QTest::newRow("composed: two images, folded non-ASCII subject and names, RSA and Ed25519")
        << signedComposed << 2 << true;

    TIpMailMessage report(clock);
    ComposeErrorReport(report, "Ann <ann@example.com>", "\"Bob\" <bob@example.org>", "Offer",
                       "Mailbox unavailable\r\n");
    report.setSigner(rsa);
    QTest::newRow("plain error report") << report.Encode() << 1 << true;

    const QByteArray raw = "From: Ann <ann@example.com>\r\nTo: b@example.org\r\nSubject: 8 bit\r\n"
                           "Date: Tue, 08 Dec 2026 13:15:33 +0000\r\n"
                           "Content-Type: text/plain; charset=iso-8859-1\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n"
                           "Gr\xfc\xdf" "e  an alle \t\n..doppelt\n.\n\n\n";
    QTest::newRow("8-bit body, lone LF line ends, blanks at line ends")
        << onTheWire(rsa->signatureFields(raw, 1796735733) + raw) << 1 << true;
    const QByteArray empty = "From: ann@example.com\r\nSubject: nothing\r\n\r\n";
    QTest::newRow("empty body") << rsa->signatureFields(empty, 1796735733) + empty << 1 << true;

    QByteArray refolded = signedComposed;
    refolded.replace("\r\nSubject: ", "\r\nSubject:\r\n\t  ");
    refolded.replace("MIME-Version: 1.0", "MIME-Version:  1.0 ");
    QTest::newRow("headers refolded on the way: relaxed still holds") << refolded << 2 << true;
    QByteArray secondFrom = signedComposed;
    secondFrom.replace("\r\nTo: ", "\r\nFrom: Eve <eve@example.net>\r\nTo: ");
    QTest::newRow("a second From added: fails") << secondFrom << 2 << false;
    QByteArray unsubscribe = signedComposed;
    unsubscribe.replace("mailto:u@", "mailto:v@");
    QTest::newRow("List-Unsubscribe changed: fails") << unsubscribe << 2 << false;
    QByteArray body = signedComposed;
    body.replace("Hallo Zo", "Hallo Xo");
    QTest::newRow("body changed: fails") << body << 2 << false;
}

void TestDkim::signedMessages_passBothVerifiers()
{
    QFETCH(QByteArray, message);
    QFETCH(int, signatures);
    QFETCH(bool, passes);
    QVERIFY(message.startsWith("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com"));
    const auto verdicts = m_verifiers.verify({message});
    QVERIFY2(verdicts.size() == 1, qPrintable(m_verifiers.error()));
    QVERIFY2(judged(verdicts[0].python, signatures, passes), qPrintable(verdicts[0].python));
    QVERIFY2(!verdicts[0].python.contains("unsupported"), qPrintable(verdicts[0].python));
    QVERIFY2(judged(verdicts[0].perl, signatures, passes), qPrintable(verdicts[0].perl));
}

void TestDkim::largeMessage_signedFromItsStagingFileAsInMemory()
{
    bv::test::TestClock clock;
    QTemporaryDir dir;
    QByteArray big(6 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 5);
    QVERIFY(bv::test::writeFile(dir.filePath("big.png"), big));
    TIpMailMessage message(clock);
    ComposeMessage(message,
                   {"Ann <ann@example.com>", "Big", "Text  \r\n\r\n",
                    "<p>{{-img:" + dir.filePath("big.png") + "-}}</p>"},
                   "Mr.", "A", "B");
    message.setMailTo({"b@example.org"});
    message.setSigner(std::make_shared<DkimSigner>(kDomain, std::vector{m_rsaKey}));
    const QByteArray inMemory = message.Encode();
    message.SaveToFile(dir.filePath("big.eml"));
    QFile saved(dir.filePath("big.eml"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == inMemory);
    QVERIFY(inMemory.startsWith("DKIM-Signature: "));
}

void TestDkim::keyFolder_newestOfEachKindSigns_brokenKeysStop_data()
{
    // Files as "source>selector" (source: a, b, ed, short, locked, junk),
    // newest last.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("signs");  // selectors of the signing keys, in signing order
    QTest::addColumn<QString>("error");  // part of the message when the folder cannot sign
    QTest::newRow("no key folder") << QStringList() << "" << "";
    QTest::newRow("newest RSA key signs") << QStringList{"a>jan", "b>feb"} << "feb" << "";
    QTest::newRow("Ed25519 beside RSA adds a signature, RSA first")
        << QStringList{"ed>e1", "a>r1"} << "r1,e1" << "";
    QTest::newRow("Ed25519 alone") << QStringList{"ed>e1"} << "e1" << "";
    QTest::newRow("not a key") << QStringList{"a>good", "junk>bad"} << "" << "bad.pem\" cannot be used: it holds no private key";
    QTest::newRow("RSA of 1024 bits") << QStringList{"short>old"} << "" << "1024 bits is too short";
    QTest::newRow("protected by a passphrase") << QStringList{"locked>x"} << "" << "passphrase";
    QTest::newRow("an older broken key stops too") << QStringList{"junk>old", "a>new"} << "" << "old.pem";
    QTest::newRow("no selector name") << QStringList{"a>my key"} << "" << "no valid selector";
}

void TestDkim::keyFolder_newestOfEachKindSigns_brokenKeysStop()
{
    QFETCH(QStringList, files);
    QFETCH(QString, signs);
    QFETCH(QString, error);
    bv::test::TempProgramFolder home;
    const QString folder = DkimFolder(home.path(), QStringLiteral("EXAMPLE.com."));
    QCOMPARE(folder, home.path() + "DKIM/example.com/");
    QDir().mkpath(folder);
    const QMap<QString, QString> sources{{"a", m_rsa},         {"b", m_rsa2},
                                         {"ed", m_ed},         {"short", m_rsa1024},
                                         {"locked", m_encrypted}};
    for (int i = 0; i < files.size(); ++i) {
        const QString source = files[i].section('>', 0, 0);
        const QString target = folder + files[i].section('>', 1) + ".pem";
        if (source == "junk")
            QVERIFY(bv::test::writeFile(target, "-----BEGIN PRIVATE KEY-----\nnonsense\n"));
        else
            QVERIFY(QFile::copy(sources[source], target));
        setAge(target, 1000 * (files.size() - i));
    }
    try {
        const auto signer = DkimSignerForSender(home.path(), "Ann <ann@Example.com>");
        QVERIFY2(error.isEmpty(), "the folder should not sign");
        QStringList selectors;
        if (signer)
            for (const auto& key : signer->keys())
                selectors << key->selector();
        QCOMPARE(selectors.join(','), signs);
    } catch (const DkimError& e) {
        QVERIFY2(!error.isEmpty() && e.message().contains(error), qPrintable(e.message()));
        QVERIFY(e.message().contains(folder));
    }
}

void TestDkim::createdKey_ownerOnly_signs_selectorNotReused()
{
    bv::test::TempProgramFolder home;
    const QString selector = DefaultDkimSelector(QDate(2026, 12, 8));
    QCOMPARE(selector, "bv202612");
    const DkimKeyFile made = CreateDkimKey(home.path(), "Bücher.example", selector);
    QCOMPARE(made.path, home.path() + "DKIM/xn--bcher-kva.example/bv202612.pem");
    QCOMPARE(QFile::permissions(made.path) & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);
    QCOMPARE(made.key->bits(), 2048);
    QVERIFY(made.key->txtRecord().startsWith("v=DKIM1; k=rsa; p=MIIBIjAN"));
    QCOMPARE(DkimRecordName(selector, "Bücher.example"), "bv202612._domainkey.xn--bcher-kva.example");
    const auto signer = DkimSignerForSender(home.path(), "a@bücher.example");
    QVERIFY(signer && signer->signsFor("Ann <ann@XN--BCHER-KVA.example>"));
    QVERIFY(!signer->signsFor("Ann <ann@other.example>"));
    QCOMPARE(SenderDomains(home.path()), QStringList{"xn--bcher-kva.example"});
    QVERIFY_THROWS_EXCEPTION(DkimError, CreateDkimKey(home.path(), "bücher.example", "BV202612"));
    QVERIFY_THROWS_EXCEPTION(DkimError, CreateDkimKey(home.path(), "bücher.example", "../x"));
    QVERIFY_THROWS_EXCEPTION(DkimError, CreateDkimKey(home.path(), "../etc", "x"));
}

void TestDkim::txtRecord_splitIntoStringsOf255()
{
    const QByteArray value = m_rsaKey->txtRecord();
    QVERIFY(value.size() > 255);
    const QList<QByteArray> strings = SplitTxtStrings(value);
    QCOMPARE(strings.size(), 2);
    QCOMPARE(strings[0].size(), 255);
    QCOMPARE(strings.join(), value);
    QCOMPARE(ZoneFileTxt("a\"b\\c"), QByteArray("\"a\\\"b\\\\c\""));
}

QTEST_GUILESS_MAIN(TestDkim)
#include "tst_Dkim.moc"

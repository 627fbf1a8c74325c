#include "zx_platform.h"

#include "tool_io.h"

#include "ZX_STRING.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#else
#include <pthread.h>
#endif

namespace zx_platform
{

int &attachParentConsole(int &argc)
{
    // An output path naming a descriptor that was closed here stays refused,
    // though the descriptor now leads to the terminal; so does one that Qt
    // opens later.
    tool_protect_std_descriptors(TOOL_STD_ON_TERMINAL);
    return argc;
}

unsigned long currentThreadId()
{
#ifdef __linux__
    return static_cast<unsigned long>(syscall(SYS_gettid));
#else
    return reinterpret_cast<unsigned long>(pthread_self());
#endif
}

void writeStandardOutput(const QString &qsText)
{
    QTextStream stream(stdout, QIODevice::WriteOnly);
    stream << qsText;
    stream.flush();
}

void arguments(int argc, char **argv, QStringList &qslArguments, QVector<bool> &qvbUndecodable)
{
    for (int i = 0; i < argc; ++i) {
        qslArguments.append(ZX_STRING::localToString(argv[i]));
        qvbUndecodable.append(!ZX_STRING::isLocalText(argv[i]));
    }
}

QString argumentEncoding()
{
    // Qt decodes the arguments with its locale codec, UTF-8 on Linux
    // whatever the locale says.
    return QString::fromLatin1(QTextCodec::codecForLocale()->name());
}

QByteArray fileLayerName(const QString &qsPath)
{
    return QFile::encodeName(qsPath);
}

} // namespace zx_platform

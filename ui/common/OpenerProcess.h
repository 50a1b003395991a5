#pragma once
// The desktop's opener run as a child of the program, in a session of its own, and watched
// from the GUI's event loop: no wait blocks or nests, and nothing it started is ever
// signalled by us.
#include <QString>
#include <QStringList>
#include <functional>

// Starts Program with Args, its input from /dev/null, its output on the program's own, and
// reports once whether it took the file: Done(false) when it could not start (at once) or
// ended otherwise than with status 0 within WaitMs; Done(true) when it ended with 0 within
// WaitMs, or is still running then (it runs the handler it started in the foreground). Done
// runs on the GUI thread from whatever event loop runs then, a modal window's too, and not
// at all when the application goes first. One still running is left to run; its exit is
// collected when it comes.
void RunOpener(const QString& Program, const QStringList& Args, int WaitMs, std::function<void(bool Opened)> Done);

// The refused open was counted and recorded by the file system before the addition ran; its
// own close takes both back. The close addition stays out of it, so that a request another
// user's open holds is kept.
#include "runtime/fs_power_undo.h"

namespace {

NU_TASK *undoingTask;
bool undoing;

}  // namespace

void fsPowerUndoOpen(const CHAR *path)
{
    undoing = true;
    undoingTask = NU_Current_Task_Pointer();
    NU_Close_Disk(path);
    undoing = false;
    undoingTask = nullptr;
}

bool fsPowerUndoing() { return undoing && undoingTask == NU_Current_Task_Pointer(); }

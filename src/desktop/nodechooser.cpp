/*
 * Runs the steps the node and node-group choosers share, with NodeChooserKind supplying the log
 * lines and the fill and take callbacks.
 */
#include "desktop/nodechooser.h"

#include "core/launchparams.h"
#include "core/log.h"

int32_t runNodeChooser(LaunchParams& params, ChooserState& state, const NodeChooserKind& kind)
{
    if (!buildChooser(state, kind.settings))
        return -1;
    if (params.flags.verbose)
        logMessage(ownWords(kind.listFunction) +
                   formatMessage("() called treeview = %p\n", static_cast<void*>(state.treeView)));
    if (kind.fillRows(params, state) == 0) {
        logMessage(ownWords(kind.failureLine));
        // A failed fill closes the window built above, since it is never run.
        closeChooser(state);
        return 7;
    }
    focusFirstRow(state);
    if (runChooser(state) != 1) {
        logMessage(ownWords(kind.exitLine));
        // A cancel or close passes back the window's own result rather than a fixed code.
        return state.result;
    }
    if (!kind.takeChoice(params, state.selectedId)) {
        logMessage(ownWords(kind.noMatchLine));
        return 2;
    }
    return 1;
}

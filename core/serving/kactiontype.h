#ifndef CORVANTELIX_KACTIONTYPE_H
#define CORVANTELIX_KACTIONTYPE_H

// What a peer session was last asked to do, as SessionMonitor reports it.
enum KActionType {
    EOtherAction = 1,
    ELoginAction = 2,
    EBrowseAction = 3,
    EDownloadAction = 4
};

#endif

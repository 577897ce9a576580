// The monitor's TRB command: the board-information record, shown (INFO) or one item written
// (WRITE).
#ifndef TARN_MONITOR_MBOARD_H
#define TARN_MONITOR_MBOARD_H

int cmdTarnTrb(int argc, char **argv);

#endif

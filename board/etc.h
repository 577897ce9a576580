#ifndef TARN_BOARD_ETC_H
#define TARN_BOARD_ETC_H

// Answers 0; the argument is not used.
int ide_get_devinfo_cnsn(void *info);

#endif

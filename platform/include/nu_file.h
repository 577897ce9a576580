/*
 * File system services of the card's platform: FAT12/16/32 with long names on the SD card
 * (device "sda00", drive C:) and the USB stick (device "UMA00", drive A:).
 *
 * Calls answer 0, a descriptor or a count on success and a negative NUF_ code on failure.
 * The caller is identified by the running task: a task that never called
 * NU_Become_File_User is the default user, for which every mounted drive is open.
 *
 * Also the hooks the file system calls in the system, and a read-only view of the user and
 * disk tables for the system's diagnostic dumps.
 */
#ifndef TARN_NU_FILE_H
#define TARN_NU_FILE_H

#include "nucleus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes */
#define NUF_BAD_USER -3000      /* not a file user */
#define NUF_BADDRIVE -3001      /* no such drive, or not mounted */
#define NUF_BADPARM -3002       /* invalid pointer or parameter */
#define NUF_NOT_OPENED -3003    /* drive not open for the user */
#define NUF_NO_DISK -3004       /* the device has gone */
#define NUF_BADFILE -3020       /* bad descriptor */
#define NUF_ACCES -3021         /* access refused (attributes, open mode, sharing) */
#define NUF_NOSPC -3022         /* disk (or fixed root directory) full */
#define NUF_SHARE -3023         /* the file is open in a way that excludes this */
#define NUF_NOFILE -3024        /* nothing (more) found */
#define NUF_EXIST -3025         /* the name exists already */
#define NUF_INVNAME -3026       /* invalid name or pattern */
#define NUF_NOEMPTY -3028       /* directory not empty */
#define NUF_LONGPATH -3029      /* path or name too long */
#define NUF_PEMFILE -3030       /* no free descriptor */
#define NUF_IN_USE -3031        /* the file or directory is open or current */
#define NUF_FORMAT -3032        /* not a FAT volume, or damaged structures */
#define NUF_NOT_DIR -3033       /* a path component is not a directory */
#define NUF_IO_ERROR -3035      /* the device refused a transfer; also: writes inhibited */
#define NUF_DRIVE_OPEN -3037    /* a drive is still open */
#define NUF_NO_USERS -3038      /* file-user table full */
#define NUF_MOUNT_FULL -3042    /* mount table full */
#define NUF_MOUNT_IN_USE -3043  /* drive letter or device in use */
#define NUF_NO_FS -3044         /* file system not registered */
#define NUF_NO_DEVICE -3045     /* device not registered */
#define NUF_ALREADY_OPEN -3056  /* drive already open for the user */

/* NU_Open flags */
#define PO_RDONLY 0x0000
#define PO_WRONLY 0x0001
#define PO_RDWR 0x0002
#define PO_NOSHAREANY 0x0004
#define PO_APPEND 0x0008
#define PO_CREAT 0x0100
#define PO_TRUNC 0x0200
#define PO_EXCL 0x0400
#define PO_BINARY 0x8000
/* NU_Open modes */
#define PS_IREAD 0x0080
#define PS_IWRITE 0x0100

/* NU_Seek origins */
#define PSEEK_SET 0
#define PSEEK_CUR 1
#define PSEEK_END 2

/* Attribute bits */
#define ARDONLY 0x01
#define AHIDDEN 0x02
#define ASYSTEM 0x04
#define AVOLUME 0x08
#define ADIRENT 0x10
#define ARCHIVE 0x20

#define FS_MAX_LONG_NAME 255

/* Directory-search record. The short name and extension are blank-filled and terminated;
 * the long name is the entry's long name, or its short name as displayed when it has none
 * (".", ".." for those entries). Dates and times in FAT coding. */
typedef struct DSTAT_STRUCT {
    CHAR sfname[9];
    CHAR fext[4];
    CHAR lfname[FS_MAX_LONG_NAME + 1];
    UINT8 fattribute;
    UINT8 fcrcmsec;
    UINT16 fcrtime;
    UINT16 fcrdate;
    UINT16 faccdate;
    UINT16 fuptime;
    UINT16 fupdate;
    UINT32 fsize;
    /* The search's own state; callers leave it alone. */
    UINT32 search_id;
} DSTAT;

/* Lists answered by NU_List_Mount and NU_List_Device (null when empty); release them with
 * NU_Free_List on the address of the head pointer. */
typedef struct MNT_LIST_STRUCT {
    struct MNT_LIST_STRUCT *next;
    CHAR mnt_name[8];  /* drive letter, e.g. "C" */
    CHAR dev_name[8];  /* e.g. "sda00" */
    CHAR fs_name[8];   /* "FAT" */
} MNT_LIST_S;

typedef struct DEV_LIST_STRUCT {
    struct DEV_LIST_STRUCT *next;
    CHAR dev_name[8];
} DEV_LIST_S;

/* Free-space query of NU_FreeSpace */
STATUS NU_FreeSpace(const CHAR *drive, UINT8 *secpcluster, UINT16 *bytepsec, UINT32 *freecluster,
                    UINT32 *totalcluster);

/* File users */
STATUS NU_Become_File_User(VOID);
STATUS NU_Check_File_User(VOID);
VOID NU_Release_File_User(VOID);

/* Drives */
STATUS NU_Open_Disk(const CHAR *path);
STATUS NU_Close_Disk(const CHAR *path);
STATUS NU_Disk_Abort(const CHAR *path);
STATUS NU_Set_Default_Drive(INT drive);
INT NU_Get_Default_Drive(VOID);
STATUS NU_Set_Current_Dir(const CHAR *path);
STATUS NU_Current_Dir(const CHAR *drive, CHAR *path); /* path: at least 256 bytes */

/* Files */
INT NU_Open(const CHAR *path, UINT16 flag, UINT16 mode);
INT32 NU_Read(INT fd, CHAR *buffer, INT32 count);
INT32 NU_Write(INT fd, const CHAR *buffer, INT32 count);
INT32 NU_Seek(INT fd, INT32 offset, INT16 origin);
STATUS NU_Close(INT fd);
STATUS NU_Flush(INT fd);
STATUS NU_Truncate(INT fd, INT32 offset);

/* Names */
STATUS NU_Delete(const CHAR *pattern);
STATUS NU_Rename(const CHAR *name, const CHAR *newname);
STATUS NU_Make_Dir(const CHAR *path);
STATUS NU_Remove_Dir(const CHAR *path);
STATUS NU_Get_Attributes(UINT8 *attr, const CHAR *path);
STATUS NU_Set_Attributes(const CHAR *path, UINT8 attr);
/* Sets the times of the entry a search record found; 0xFFFF leaves that value. */
STATUS NU_Utime(DSTAT *statobj, UINT16 access_date, UINT16 access_time, UINT16 update_date,
                UINT16 update_time, UINT16 create_date, UINT16 create_time);

/* Search */
STATUS NU_Get_First(DSTAT *statobj, const CHAR *pattern);
STATUS NU_Get_Next(DSTAT *statobj);
VOID NU_Done(DSTAT *statobj);

/* Mounts and devices */
STATUS NU_List_Mount(MNT_LIST_S **list);
STATUS NU_List_Device(DEV_LIST_S **list);
STATUS NU_Free_List(VOID **list); /* the address of the list's head; cleared */
STATUS NU_Mount_File_System(const CHAR *fs_name, const CHAR *mount_point, const CHAR *dev_name,
                            VOID *config);
STATUS NU_Unmount_File_System(const CHAR *mount_point);

/* ---- Hooks the file system calls in the system ------------------------------------- */

/* Time stamp: filled for every stamp written; answers the same pointer. */
typedef struct FS_DATESTAMP_STRUCT {
    UINT8 cmsec; /* hundredths */
    UINT16 date; /* (year - 1980) << 9 | month << 5 | day */
    UINT16 time; /* hour << 11 | minute << 5 | second / 2 */
} FS_DATESTAMP;
FS_DATESTAMP *pc_getsysdate(FS_DATESTAMP *stamp);

/* Around every read and write transfer. */
VOID access_lamp(INT on);
/* Before every write, after the descriptor and user checks: non-zero is the write's result. */
INT readInhibitDisk(VOID);
/* A device whose name begins with "UMA" was registered / removed. */
VOID usbLampOn(VOID);
VOID usbLampOff(VOID);

/* The system's additions to the disk calls, with the drive number (0 = A:).
 * open: after the file system counted the open and recorded the user's state as open;
 *       a non-zero answer is the open's result and the current directory is not changed.
 * close: after a successful close (state closed, open count lowered); path as given.
 * abort: after the abort of a mounted drive. */
STATUS fs_disk_open_addition(INT drive, const CHAR *path);
VOID fs_disk_close_addition(INT drive, const CHAR *path);
VOID fs_disk_abort_addition(INT drive, const CHAR *path);

/* ---- Read-only view of the user and disk tables ------------------------------------ */

#define FS_TASK_MAP_SIZE 512
#define FS_USER_SLOTS 512
#define FS_DISK_HANDLES 10

/* Per-user state of a disk */
#define FS_DISK_CLOSED 0
#define FS_DISK_OPENED 1
#define FS_DISK_ABORTED 2

/* Task map entry at an index: the 16-bit id of the file user in that slot (0 = free). */
UINT16 fs_task_map_entry(INT index);
/* The task of a file-user slot, or null when the slot is free. */
NU_TASK *fs_user_task(INT slot);
/* Disk-handle record: name ("" when unused), per-slot user state, open count. */
const CHAR *fs_disk_handle_name(INT index);
UINT8 fs_disk_handle_user_state(INT index, INT slot);
INT fs_disk_handle_open_count(INT index);
/* The disk-handle index of a drive number, or -1 when the drive has no record. */
INT fs_disk_handle_of_drive(INT drive);

#ifdef __cplusplus
}
#endif

#endif

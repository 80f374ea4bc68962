// Restoring a saved scan into an instance's tree.
#pragma once

// Recovery method 4: rebuilds the instance's tree (init_data, a
// qv_file_system_init_info*) from the blocks a scan-state file holds for one
// partition (request, a scan_request*: path/path_length name the file, key
// is the partition's start offset). A damaged or foreign file is logged and
// restores nothing; the request always gets the finished notice.
int qv_backup_recovery_file(void* init_data, void* request);

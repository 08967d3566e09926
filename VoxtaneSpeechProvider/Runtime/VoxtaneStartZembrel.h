#pragma once
// The start bridge: runs the emulator with the engine host on a global-queue thread that it
// keeps for the emulator's whole run.

#ifdef __cplusplus
extern "C" {
#endif

// Copies the four paths (root folder, guest root image, folder mounted as drive D:, pipe folder
// name inside it), queues the emulator's start and returns at once. `completion`, when given,
// receives the emulator's result once it has ended.
void VoxtaneStartZembrel(const char* rootPath, const char* zipPath, const char* mountPath,
                         const char* pipeDirectoryName, void (*completion)(int result));

// While the emulator runs, the process's standard output and error go into the emulator's log
// ("zembrel-ios.log" in its root folder). These are the ones the process had before, for the
// provider's and the front end's own output; they serve before, during and after the run.
int VoxtaneProviderStandardOutput(void);
int VoxtaneProviderStandardError(void);

#ifdef __cplusplus
}
#endif

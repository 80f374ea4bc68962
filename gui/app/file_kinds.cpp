/*
 * Decides by substring search in constant lists whether an extension belongs to a kind. is_kind
 * checks the kind's flag in GuiState through wanted, then extension_in_kind searches the list
 * through listed. The lists overlap, so each kind is tested by itself and an extension is not
 * assigned to one single kind.
 */
#include "file_kinds.h"

#include "gui_state.h"

namespace {

// Eight tabs separate the groups of a list; they never match a dotted
// extension.
#define GROUP "\t\t\t\t\t\t\t\t"

// Entries need a dot on both sides, shared with the neighbour, and must be lower case, because
// only the extension is lowered before the search.
constexpr const char* kGraphics =
    ".bmp.rle.dib.gif.tif.tiff.jpeg.jpg.jpe.png.ico.icon.exif.psd.arw.cr2.rw2.raw.psp.orf.mrw.indd.x3f.emf.";
constexpr const char* kAudio = ".mp1.mp2.mp3." GROUP ".wma.wav." GROUP ".ogg." GROUP ".m4a.m4r." GROUP
                               ".aac.aa.ape." GROUP ".flac.fla." GROUP ".mpc.mp+." GROUP ".aif.aifc.aiff." GROUP
                               ".mid.midi.rmi." GROUP ".snd." GROUP ".au.ra." GROUP ".ac3.a52." GROUP ".dts.dtswav.";
constexpr const char* kVideo =
    ".asf.wm.wmp.wmv.wma." GROUP ".ram.rm.rmvb.rpm.scm.realpix." GROUP ".dat.evo." GROUP
    ".mov.qt.air.aiff.3g2.3gp.3gp2.3gpp.amr." GROUP ".amv.avi.bik.csf.d2v.dsm.dsv.ivf.f4v." GROUP
    ".m1v.m2p.m2ts.m2v.m4b.m4p.m4v.mkv.mp4.mqv." GROUP ".mpe.mpeg.mpg." GROUP ".mts.ogm.pmp.pmp2." GROUP
    ".pss.pva.ratdvd.smk.tp.tpr.ts." GROUP ".vg2.vid.vob.vp6.wv." GROUP ".asm.avsts." GROUP ".divx.dv.moi.swf." GROUP
    ".flv.flic.fli.flc.";
constexpr const char* kEmail = ".pst.dbx.etc.";
constexpr const char* kDocument =
    ".doc.docx.ppt.pptx.xls.xlsx.cwk.txt.pdf.xlk.xll.xlm.hlp.wps.c.h.cpp.log.txt.suo.sln.rtf.";

#undef GROUP

bool listed(const char* list, const QString& extension) {
  // A name may hold a tab (HFS+ allows it); the separators must not match.
  if (extension.contains(QLatin1Char('\t'))) return false;
  // The dots force a whole match: "MP3" becomes ".mp3." and is found, "mp" becomes ".mp." and is
  // not. An empty extension becomes "..", which no list holds.
  const QString dotted = QLatin1Char('.') + extension.toLower() + QLatin1Char('.');
  return QString::fromLatin1(list).contains(dotted);
}

bool wanted(FileKind kind) {
  const GuiState& state = GuiState::instance();
  switch (kind) {
    case FileKind::kGraphics: return state.want_graphics != 0;
    case FileKind::kAudio: return state.want_audio != 0;
    case FileKind::kVideo: return state.want_video != 0;
    case FileKind::kDocument: return state.want_document != 0;
    case FileKind::kEmail: return state.want_email != 0;
    case FileKind::kOther: return state.want_other != 0;
  }
  // Reached only by a value outside the enum.
  return false;
}

}  // namespace

bool extension_in_kind(FileKind kind, const QString& extension) {
  switch (kind) {
    case FileKind::kGraphics: return listed(kGraphics, extension);
    case FileKind::kAudio: return listed(kAudio, extension);
    case FileKind::kVideo: return listed(kVideo, extension);
    case FileKind::kDocument: return listed(kDocument, extension);
    case FileKind::kEmail: return listed(kEmail, extension);
    case FileKind::kOther:
      // Other is whatever none of these five lists holds, so a new list has to be added here too.
      for (const char* list : {kGraphics, kAudio, kVideo, kDocument, kEmail}) {
        if (listed(list, extension)) return false;
      }
      return true;
  }
  return false;
}

// The flag is tested first, so an unwanted kind costs no search.
bool is_kind(FileKind kind, const QString& extension) { return wanted(kind) && extension_in_kind(kind, extension); }

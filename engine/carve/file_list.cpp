// file_list.cpp - the format records and the format list.
//
// A record's registration function stays NULL until its recogniser unit is built: such a
// format is listed and can be enabled, and simply registers no signature.
#include "carve/file_list.h"

#include <cstdint>

#include "carve/file_sig.h"
#include "formats/file_1cd.h"
#include "formats/file_3dm.h"
#include "formats/file_7z.h"
#include "formats/file_a.h"
#include "formats/file_ab.h"
#include "formats/file_abr.h"
#include "formats/file_acb.h"
#include "formats/file_ace.h"
#include "formats/file_ado.h"
#include "formats/file_ahn.h"
#include "formats/file_aif.h"
#include "formats/file_all.h"
#include "formats/file_als.h"
#include "formats/file_amd.h"
#include "formats/file_amr.h"
#include "formats/file_apa.h"
#include "formats/file_ape.h"
#include "formats/file_apple.h"
#include "formats/file_ari.h"
#include "formats/file_arj.h"
#include "formats/file_asf.h"
#include "formats/file_asl.h"
#include "formats/file_asm.h"
#include "formats/file_atd.h"
#include "formats/file_au.h"
#include "formats/file_axp.h"
#include "formats/file_axx.h"
#include "formats/file_bac.h"
#include "formats/file_bdm.h"
#include "formats/file_berkeley.h"
#include "formats/file_bim.h"
#include "formats/file_bin.h"
#include "formats/file_binvox.h"
#include "formats/file_bkf.h"
#include "formats/file_bld.h"
#include "formats/file_bmp.h"
#include "formats/file_bpg.h"
#include "formats/file_bz2.h"
#include "formats/file_c4d.h"
#include "formats/file_cab.h"
#include "formats/file_caf.h"
#include "formats/file_cam.h"
#include "formats/file_catdrawing.h"
#include "formats/file_cdt.h"
#include "formats/file_che.h"
#include "formats/file_chm.h"
#include "formats/file_class.h"
#include "formats/file_cm.h"
#include "formats/file_compress.h"
#include "formats/file_cow.h"
#include "formats/file_cpi.h"
#include "formats/file_crw.h"
#include "formats/file_csh.h"
#include "formats/file_ctg.h"
#include "formats/file_cwk.h"
#include "formats/file_d2s.h"
#include "formats/file_dad.h"
#include "formats/file_dar.h"
#include "formats/file_dat.h"
#include "formats/file_DB.h"
#include "formats/file_dbf.h"
#include "formats/file_dbn.h"
#include "formats/file_dcm.h"
#include "formats/file_ddf.h"
#include "formats/file_dex.h"
#include "formats/file_dim.h"
#include "formats/file_dir.h"
#include "formats/file_djv.h"
#include "formats/file_dmp.h"
#include "formats/file_doc.h"
#include "formats/file_dpx.h"
#include "formats/file_drw.h"
#include "formats/file_ds2.h"
#include "formats/file_DS_Store.h"
#include "formats/file_dsc.h"
#include "formats/file_dss.h"
#include "formats/file_dst.h"
#include "formats/file_dta.h"
#include "formats/file_dump.h"
#include "formats/file_dv.h"
#include "formats/file_dvi.h"
#include "formats/file_dvr.h"
#include "formats/file_dwg.h"
#include "formats/file_dxf.h"
#include "formats/file_e01.h"
#include "formats/file_ecryptfs.h"
#include "formats/file_edb.h"
#include "formats/file_elf.h"
#include "formats/file_emf.h"
#include "formats/file_evt.h"
#include "formats/file_exe.h"
#include "formats/file_exs.h"
#include "formats/file_ext.h"
#include "formats/file_ext2.h"
#include "formats/file_fat.h"
#include "formats/file_fbf.h"
#include "formats/file_fbk.h"
#include "formats/file_fcp.h"
#include "formats/file_fcs.h"
#include "formats/file_fdb.h"
#include "formats/file_fds.h"
#include "formats/file_fh10.h"
#include "formats/file_fh5.h"
#include "formats/file_filevault.h"
#include "formats/file_fits.h"
#include "formats/file_flac.h"
#include "formats/file_flp.h"
#include "formats/file_flv.h"
#include "formats/file_fob.h"
#include "formats/file_fos.h"
#include "formats/file_fp5.h"
#include "formats/file_fp7.h"
#include "formats/file_freeway.h"
#include "formats/file_frm.h"
#include "formats/file_fs.h"
#include "formats/file_fwd.h"
#include "formats/file_gam.h"
#include "formats/file_gct.h"
#include "formats/file_gho.h"
#include "formats/file_gi.h"
#include "formats/file_gif.h"
#include "formats/file_gm6.h"
#include "formats/file_gp2.h"
#include "formats/file_gp5.h"
#include "formats/file_gpg.h"
#include "formats/file_gpx.h"
#include "formats/file_gsm.h"
#include "formats/file_gz.h"
#include "formats/file_hdf.h"
#include "formats/file_hdr.h"
#include "formats/file_hds.h"
#include "formats/file_hfsp.h"
#include "formats/file_hm.h"
#include "formats/file_hr9.h"
#include "formats/file_http.h"
#include "formats/file_ibd.h"
#include "formats/file_icc.h"
#include "formats/file_icns.h"
#include "formats/file_ico.h"
#include "formats/file_idx.h"
#include "formats/file_ifo.h"
#include "formats/file_imb.h"
#include "formats/file_indd.h"
#include "formats/file_info.h"
#include "formats/file_iso.h"
#include "formats/file_it.h"
#include "formats/file_itu.h"
#include "formats/file_jks.h"
#include "formats/file_jpg.h"
#include "formats/file_jsonlz4.h"
#include "formats/file_kdb.h"
#include "formats/file_kdbx.h"
#include "formats/file_key.h"
#include "formats/file_ldf.h"
#include "formats/file_lit.h"
#include "formats/file_lnk.h"
#include "formats/file_logic.h"
#include "formats/file_lso.h"
#include "formats/file_luks.h"
#include "formats/file_lxo.h"
#include "formats/file_lzh.h"
#include "formats/file_lzo.h"
#include "formats/file_m2ts.h"
#include "formats/file_mat.h"
#include "formats/file_max.h"
#include "formats/file_mb.h"
#include "formats/file_mcd.h"
#include "formats/file_mdb.h"
#include "formats/file_mdf.h"
#include "formats/file_mfa.h"
#include "formats/file_mfg.h"
#include "formats/file_mft.h"
#include "formats/file_mid.h"
#include "formats/file_mig.h"
#include "formats/file_mk5.h"
#include "formats/file_mkv.h"
#include "formats/file_mlv.h"
#include "formats/file_mobi.h"
#include "formats/file_mov.h"
#include "formats/file_mp3.h"
#include "formats/file_mpg.h"
#include "formats/file_mpl.h"
#include "formats/file_mrw.h"
#include "formats/file_mus.h"
#include "formats/file_mxf.h"
#include "formats/file_myo.h"
#include "formats/file_mysql.h"
#include "formats/file_nd2.h"
#include "formats/file_nds.h"
#include "formats/file_nes.h"
#include "formats/file_njx.h"
#include "formats/file_nk2.h"
#include "formats/file_nsf.h"
#include "formats/file_oci.h"
#include "formats/file_ogg.h"
#include "formats/file_one.h"
#include "formats/file_orf.h"
#include "formats/file_paf.h"
#include "formats/file_pap.h"
#include "formats/file_par2.h"
#include "formats/file_pcap.h"
#include "formats/file_pcb.h"
#include "formats/file_pct.h"
#include "formats/file_pcx.h"
#include "formats/file_pdf.h"
#include "formats/file_pds.h"
#include "formats/file_pf.h"
#include "formats/file_pfx.h"
#include "formats/file_plist.h"
#include "formats/file_plr.h"
#include "formats/file_plt.h"
#include "formats/file_png.h"
#include "formats/file_pnm.h"
#include "formats/file_prc.h"
#include "formats/file_prd.h"
#include "formats/file_prt.h"
#include "formats/file_ps.h"
#include "formats/file_psb.h"
#include "formats/file_psd.h"
#include "formats/file_psf.h"
#include "formats/file_psp.h"
#include "formats/file_pst.h"
#include "formats/file_ptb.h"
#include "formats/file_ptf.h"
#include "formats/file_pyc.h"
#include "formats/file_pzf.h"
#include "formats/file_pzh.h"
#include "formats/file_qbb.h"
#include "formats/file_qdf.h"
#include "formats/file_qkt.h"
#include "formats/file_qxd.h"
#include "formats/file_r3d.h"
#include "formats/file_ra.h"
#include "formats/file_raf.h"
#include "formats/file_rar.h"
#include "formats/file_raw.h"
#include "formats/file_rdc.h"
#include "formats/file_reg.h"
#include "formats/file_res.h"
#include "formats/file_rfp.h"
#include "formats/file_riff.h"
#include "formats/file_rlv.h"
#include "formats/file_rm.h"
#include "formats/file_rns.h"
#include "formats/file_rpm.h"
#include "formats/file_rw2.h"
#include "formats/file_rx2.h"
#include "formats/file_save.h"
#include "formats/file_ses.h"
#include "formats/file_sgcta.h"
#include "formats/file_shn.h"
#include "formats/file_sib.h"
#include "formats/file_sit.h"
#include "formats/file_skd.h"
#include "formats/file_skp.h"
#include "formats/file_sp3.h"
#include "formats/file_spe.h"
#include "formats/file_spf.h"
#include "formats/file_spss.h"
#include "formats/file_sql.h"
#include "formats/file_sqm.h"
#include "formats/file_steuer2014.h"
#include "formats/file_stl.h"
#include "formats/file_stu.h"
#include "formats/file_studio.h"
#include "formats/file_swf.h"
#include "formats/file_tar.h"
#include "formats/file_tax.h"
#include "formats/file_tg.h"
#include "formats/file_tib.h"
#include "formats/file_tiff.h"
#include "formats/file_tivo.h"
#include "formats/file_torrent.h"
#include "formats/file_tph.h"
#include "formats/file_tpl.h"
#include "formats/file_ttf.h"
#include "formats/file_txt.h"
#include "formats/file_tz.h"
#include "formats/file_v2i.h"
#include "formats/file_vault.h"
#include "formats/file_vdi.h"
#include "formats/file_vdj.h"
#include "formats/file_veg.h"
#include "formats/file_vfb.h"
#include "formats/file_vib.h"
#include "formats/file_vmdk.h"
#include "formats/file_vmg.h"
#include "formats/file_wallet.h"
#include "formats/file_wdp.h"
#include "formats/file_wee.h"
#include "formats/file_wim.h"
#include "formats/file_win.h"
#include "formats/file_wks.h"
#include "formats/file_wld.h"
#include "formats/file_wmf.h"
#include "formats/file_wnk.h"
#include "formats/file_woff.h"
#include "formats/file_wpb.h"
#include "formats/file_wpd.h"
#include "formats/file_wtv.h"
#include "formats/file_wv.h"
#include "formats/file_x3f.h"
#include "formats/file_x4a.h"
#include "formats/file_xar.h"
#include "formats/file_xcf.h"
#include "formats/file_xfi.h"
#include "formats/file_xfs.h"
#include "formats/file_xm.h"
#include "formats/file_xml.h"
#include "formats/file_xpt.h"
#include "formats/file_xsv.h"
#include "formats/file_xv.h"
#include "formats/file_xz.h"
#include "formats/file_z2d.h"
#include "formats/file_zcode.h"
#include "formats/file_zip.h"
#include "formats/file_zpr.h"

// The size limit of most formats: 2^41 - 1 bytes.
#define MAX_FILESIZE_USUAL 2199023255551ULL

// extension, description, max_filesize, recover, enable_by_default, registration
const file_hint_t file_hint_sig = {"custom", "Own custom signatures", MAX_FILESIZE_USUAL, 1, 1, register_header_check_sig};
// The initialisers fill the record by position, so their order has to stay that of the struct's
// fields. The two flags after the size are both written as plain 1 or 0: swapping recover and
// enable_by_default would still compile and silently change the format's behaviour.
const file_hint_t file_hint_1cd = {"1cd", "Russian Finance 1C:Enterprise 8", MAX_FILESIZE_USUAL, 1, 1, register_header_check_1cd};
// A const at namespace scope has internal linkage in C++ unless an earlier declaration makes it
// extern. A new record that another unit must name therefore needs its extern declaration in a
// header included above; without one it is visible in this unit alone.
const file_hint_t file_hint_3dm = {"3dm", "Rhino / openNURBS", MAX_FILESIZE_USUAL, 1, 1, register_header_check_3dm};
// The last field takes the function's address and calls nothing. Defining a record registers no
// signature, so the records can be set up before main without any recogniser having run.
const file_hint_t file_hint_7z = {"7z", "7zip archive file", MAX_FILESIZE_USUAL, 1, 1, register_header_check_7z};
// The extension is upper case here while file_hint_berkeley gives "db". A case-sensitive
// comparison keeps the two records apart, whereas one that ignores case sees a single extension
// given by two recognisers.
const file_hint_t file_hint_DB = {"DB", "", MAX_FILESIZE_USUAL, 1, 1, register_header_check_DB};
const file_hint_t file_hint_a = {"a", "Unix Archive/Debian package", MAX_FILESIZE_USUAL, 1, 1, register_header_check_a};
const file_hint_t file_hint_abr = {"abr", "Adobe Brush", MAX_FILESIZE_USUAL, 1, 1, register_header_check_abr};
// The limit is 100 * 1024 * 1024 = 104857600 bytes, or 100 MiB, instead of the usual figure just
// under 2 TiB. It is written out as a number, so changing MAX_FILESIZE_USUAL leaves this format
// alone.
const file_hint_t file_hint_acb = {"acb", "Adobe Color Book", 104857600ULL, 1, 1, register_header_check_acb};
// None of the headers above is named after this format, so its registration function has to be
// declared by one that is named after another. Removing an include because no record seems to
// match its name can therefore break the build here.
const file_hint_t file_hint_accdb = {"accdb", "Access Data Base", MAX_FILESIZE_USUAL, 1, 1, register_header_check_accdb};
const file_hint_t file_hint_ace = {"ace", "ACE archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ace};
// The variable's name and the extension differ: the format is listed under "ab". Search for the
// string, not the identifier, when tracing where a found extension comes from.
const file_hint_t file_hint_addressbook = {"ab", "MAC Address Book", MAX_FILESIZE_USUAL, 1, 1, register_header_check_addressbook};
const file_hint_t file_hint_ado = {"ado", "Adobe Duotone Options", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ado};
const file_hint_t file_hint_ahn = {"ahn", "Ahnenblatt", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ahn};
const file_hint_t file_hint_aif = {"aif", "Audio Interchange File Format", MAX_FILESIZE_USUAL, 1, 1, register_header_check_aif};
// 50 * 1024 * 1024 = 52428800 bytes, so the limit is 50 MiB. The same figure serves file_hint_jpg,
// file_hint_mid and file_hint_wmf, but each record holds its own copy and they change
// independently.
const file_hint_t file_hint_all = {"all", "Cubase Song file: .all", 52428800ULL, 1, 1, register_header_check_all};
const file_hint_t file_hint_als = {"als", "Ableton Live Sets", 104857600ULL, 1, 1, register_header_check_als};
// One record stands for the four extensions named in its description, though its extension field
// can hold only one of them. Enabling or disabling this row therefore acts on the whole family,
// not on "amd" alone.
const file_hint_t file_hint_amd = {"amd", "AlphaCAM (amd/amt/atd/att)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_amd};
const file_hint_t file_hint_amr = {"amr", "Adaptive Multi-Rate", MAX_FILESIZE_USUAL, 1, 1, register_header_check_amr};
const file_hint_t file_hint_apa = {"apa", "APA Style Helper", MAX_FILESIZE_USUAL, 1, 1, register_header_check_apa};
const file_hint_t file_hint_ape = {"ape", "Monkey's Audio compressed format", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ape};
const file_hint_t file_hint_apple = {"apple", "AppleSingle/AppleDouble", MAX_FILESIZE_USUAL, 1, 1, register_header_check_apple};
const file_hint_t file_hint_ari = {"ari", "ARRI Raw Video", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ari};
const file_hint_t file_hint_arj = {"arj", "ARJ archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_arj};
const file_hint_t file_hint_asf = {"asf", "ASF, WMA, WMV: Advanced Streaming Format used for Audio/Video", MAX_FILESIZE_USUAL, 1, 1, register_header_check_asf};
const file_hint_t file_hint_asl = {"asl", "Adobe Layer Style", MAX_FILESIZE_USUAL, 1, 1, register_header_check_asl};
const file_hint_t file_hint_asm = {"asm", "Pro/ENGINEER Assembly", MAX_FILESIZE_USUAL, 1, 1, register_header_check_asm};
// The description of file_hint_amd also names "atd", so files with that ending are not this
// recogniser's alone. Comparing extension fields would not reveal the overlap, since the other
// record carries "amd" there.
const file_hint_t file_hint_atd = {"atd", "Agelong Tree Database/Abs0luteDatabase", MAX_FILESIZE_USUAL, 1, 1, register_header_check_atd};
const file_hint_t file_hint_au = {"au", "Sun/NeXT audio data", MAX_FILESIZE_USUAL, 1, 1, register_header_check_au};
const file_hint_t file_hint_axp = {"axp", "Pinnacle Studio", MAX_FILESIZE_USUAL, 1, 1, register_header_check_axp};
const file_hint_t file_hint_axx = {"axx", "AxCrypt", MAX_FILESIZE_USUAL, 1, 1, register_header_check_axx};
const file_hint_t file_hint_bac = {"bac", "Bacula backup", MAX_FILESIZE_USUAL, 1, 1, register_header_check_bac};
const file_hint_t file_hint_bdm = {"bdm", "AVHCD index", MAX_FILESIZE_USUAL, 1, 1, register_header_check_bdm};
// Listed as "db", which differs from the extension of file_hint_DB only in case. Changing the case
// of either string would give both records the same key wherever extensions are compared exactly.
const file_hint_t file_hint_berkeley = {"db", "Berkeley DB (Little Endian)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_berkeley};
const file_hint_t file_hint_bim = {"bim", "Broadcast Interface Module", MAX_FILESIZE_USUAL, 1, 1, register_header_check_bim};
const file_hint_t file_hint_bin = {"bin", "DINO", MAX_FILESIZE_USUAL, 1, 1, register_header_check_bin};
const file_hint_t file_hint_binvox = {"binvox", "Binvox Voxel File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_binvox};
// The limit is the largest 64-bit value, 2^64 - 1, the only one of its kind among these records.
// Adding even one byte to it wraps round to 0, so a size check should compare against it or
// subtract, not add. Since braces forbid narrowing a constant that does not fit, this line also
// compiles only while max_filesize can hold 64 unsigned bits.
const file_hint_t file_hint_bkf = {"bkf", "MS Backup file", UINT64_MAX, 1, 1, register_header_check_bkf};
// The registration function is declared through a header that bears another format's name, as for
// file_hint_accdb: the includes above have no file_blend.h.
const file_hint_t file_hint_blend = {"blend", "blender", MAX_FILESIZE_USUAL, 1, 1, register_header_check_blend};
const file_hint_t file_hint_bmp = {"bmp", "BMP bitmap image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_bmp};
// 8 * 1024 * 1024 = 8388608 bytes, so the limit is 8 MiB, the lowest among the still image formats
// that have a limit of their own here.
const file_hint_t file_hint_bpg = {"bpg", "Better Portable Graphics image", 8388608ULL, 1, 1, register_header_check_bpg};
const file_hint_t file_hint_bz2 = {"bz2", "bzip2 compressed data", MAX_FILESIZE_USUAL, 1, 1, register_header_check_bz2};
const file_hint_t file_hint_c4d = {"c4d", "Cinema 4d", MAX_FILESIZE_USUAL, 1, 1, register_header_check_c4d};
const file_hint_t file_hint_cab = {"cab", "Microsoft Cabinet archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_cab};
const file_hint_t file_hint_caf = {"caf", "Core Audio Format", MAX_FILESIZE_USUAL, 1, 1, register_header_check_caf};
// 10 * 1024 * 1024 = 10485760 bytes, or 10 MiB. A file of this format that is larger than this
// falls outside the record's limit, so raise the number here if larger ones have to be accepted.
const file_hint_t file_hint_cam = {"cam", "Casio QV Digital Camera Image", 10485760ULL, 1, 1, register_header_check_cam};
const file_hint_t file_hint_catdrawing = {"catdrawing", "CATIA", MAX_FILESIZE_USUAL, 1, 1, register_header_check_catdrawing};
// The extension field holds only the middle one of the three endings in the description. The row
// in the list switches all three together.
const file_hint_t file_hint_cdt = {"cdt", "cdl/cdt/cdd Concept Draw", MAX_FILESIZE_USUAL, 1, 1, register_header_check_cdt};
const file_hint_t file_hint_che = {"che", "Compucon EOS Design File", 104857600ULL, 1, 1, register_header_check_che};
const file_hint_t file_hint_chm = {"chm", "MS Windows HtmlHelp Data", MAX_FILESIZE_USUAL, 1, 1, register_header_check_chm};
const file_hint_t file_hint_class = {"class", "Java Class", MAX_FILESIZE_USUAL, 1, 1, register_header_check_class};
// The identifier is much shorter than the extension, "comicdoc". The extension string is what a
// file's name can be matched with; the identifier matters only to C++ code.
const file_hint_t file_hint_cm = {"comicdoc", "Comic Life", MAX_FILESIZE_USUAL, 1, 1, register_header_check_cm};
// The underscore belongs to the extension: compressed copies of this kind replace the last letter
// of the original ending with it. The record can hold just one such ending, so "cp_" stands for
// the family.
const file_hint_t file_hint_compress = {"cp_", "MS compress file (SZDD)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_compress};
const file_hint_t file_hint_cow = {"cow", "Qemu Image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_cow};
const file_hint_t file_hint_cpi = {"cpi", "AVCHD Clip Information", MAX_FILESIZE_USUAL, 1, 1, register_header_check_cpi};
const file_hint_t file_hint_crw = {"crw", "Canon Raw picture", MAX_FILESIZE_USUAL, 1, 1, register_header_check_crw};
const file_hint_t file_hint_csh = {"csh", "Adobe Custom shapes", MAX_FILESIZE_USUAL, 1, 1, register_header_check_csh};
// Here recover is 0 while enable_by_default is 1: the recogniser starts switched on although its
// finds are not marked for recovery. The two flags are independent, and setting the second to 0 as
// well would stop the format from being recognised by default. The limit of 4634 bytes is an exact
// figure, not a rounded power of two.
const file_hint_t file_hint_ctg = {"ctg", "Canon catalog", 4634ULL, 0, 1, register_header_check_ctg};
// 200 * 1024 * 1024 = 209715200 bytes, or 200 MiB, the same figure as for file_hint_djv and
// file_hint_fs.
const file_hint_t file_hint_cwk = {"cwk", "AppleWorks", 209715200ULL, 1, 1, register_header_check_cwk};
const file_hint_t file_hint_d2s = {"d2s", "Diablo II", MAX_FILESIZE_USUAL, 1, 1, register_header_check_d2s};
const file_hint_t file_hint_dad = {"dad", "Micae DVR", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dad};
const file_hint_t file_hint_dar = {"dar", "dar archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dar};
// 2 * 1024 * 1024 = 2097152 bytes, so the limit is 2 MiB. The description names two unrelated
// kinds of data, and both share this one small limit and this one switch.
const file_hint_t file_hint_dat = {"dat", "IE History, Glavna Knjiga account data", 2097152ULL, 1, 1, register_header_check_dat};
// Recoverable but off by default, for the reason the description gives: its signature matches
// other data too easily. Setting the last flag to 1 would let those false matches into each search
// that keeps the defaults.
const file_hint_t file_hint_dbf = {"dbf", "DBase 3, prone to false positive", MAX_FILESIZE_USUAL, 1, 0, register_header_check_dbf};
const file_hint_t file_hint_dbn = {"dbn", "DriftBox", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dbn};
const file_hint_t file_hint_dcm = {"dcm", "Digital Imaging and Communications in Medicine (DICOM)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dcm};
const file_hint_t file_hint_ddf = {"ddf", "Didson Data File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ddf};
const file_hint_t file_hint_dex = {"dex", "Dalvik", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dex};
// The extension is the whole word "diskimage", so code that handles extensions cannot assume three
// or four characters. A fixed buffer for it needs ten bytes with the terminating zero.
const file_hint_t file_hint_dim = {"diskimage", "SunPCI Disk Image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dim};
// Shares the extension "fat" with file_hint_fat but has the opposite flags: this one is on by
// default and not marked for recovery, the other is off and marked for it. A lookup by extension
// alone finds two records and cannot tell which is meant; the record's address can.
const file_hint_t file_hint_dir = {"fat", "FAT subdirectory", MAX_FILESIZE_USUAL, 0, 1, register_header_check_dir};
// The limit of 209715200 bytes is 200 MiB. It covers the whole file, so a long scanned document
// with many pages counts against it as one.
const file_hint_t file_hint_djv = {"djv", "DjVu", 209715200ULL, 1, 1, register_header_check_djv};
const file_hint_t file_hint_dmp = {"dmp", "Oracle Dump (export)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dmp};
const file_hint_t file_hint_drw = {"drw", "Pro/ENGINEER Drawing", MAX_FILESIZE_USUAL, 1, 1, register_header_check_drw};
// One record covers a family of formats that share the same container, so the extension of a found
// file may be more specific than "doc". Disabling this row drops the spreadsheets, slides and
// drawings named in the description along with the text documents.
const file_hint_t file_hint_doc = {"doc", "Microsoft Office Document (doc/xls/ppt/vsd/...), 3ds Max, MetaStock, Wilcom ES", MAX_FILESIZE_USUAL, 1, 1, register_header_check_doc};
// The limit of 10485760 bytes is 10 MiB for a single picture. For scale, an uncompressed frame of
// 2048 by 1536 pixels at 4 bytes each takes 12582912 bytes, which is already more.
const file_hint_t file_hint_dpx = {"dpx", "Cineon image file/SMTPE DPX", 10485760ULL, 1, 1, register_header_check_dpx};
const file_hint_t file_hint_ds2 = {"ds2", "Digital Speech Standard v2", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ds2};
// The identifier is in lower case but the extension keeps the capitals that the file has on disk.
// Systems with case-sensitive names tell the two spellings apart, so the string should not be
// normalised.
const file_hint_t file_hint_ds_store = {"DS_Store", "Apple Desktop Services Store", MAX_FILESIZE_USUAL, 1, 1, register_header_check_DS_Store};
// The only record with both flags 0: it is neither on by default nor marked for recovery.
// Switching it on by hand changes only the first of these, since recover is part of the constant
// record. Its limit, 1048576 bytes, is 1 MiB.
const file_hint_t file_hint_dsc = {"dsc", "Nikon dsc", 1048576ULL, 0, 0, register_header_check_dsc};
const file_hint_t file_hint_dss = {"dss", "Digital Speech Standard", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dss};
const file_hint_t file_hint_dst = {"dst", "Tajima", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dst};
// Off by default although its files are marked for recovery, so it takes part in a search only
// once its row has been enabled explicitly.
const file_hint_t file_hint_dta = {"dta", "SPSS", MAX_FILESIZE_USUAL, 1, 0, register_header_check_dta};
// 8589934591 is 2^33 - 1, one byte short of 8 GiB. Like the usual limit it is a power of two less
// one, so the largest size accepted fits in 33 bits. It does not fit in 32 bits, so a copy of it
// must not be kept in an unsigned int.
const file_hint_t file_hint_dump = {"dump", "Dump/Restore archive", 8589934591ULL, 1, 1, register_header_check_dump};
const file_hint_t file_hint_dv = {"dv", "DIF Digital Video", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dv};
const file_hint_t file_hint_dvi = {"dvi", "TeX DVI", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dvi};
const file_hint_t file_hint_dvr = {"dvr", "RT60", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dvr};
// 20 * 1024 * 1024 = 20971520 bytes, or 20 MiB. No other record uses this figure.
const file_hint_t file_hint_dwg = {"dwg", "AutoCAD", 20971520ULL, 1, 1, register_header_check_dwg};
const file_hint_t file_hint_dxf = {"dxf", "Drawing Interchange File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_dxf};
const file_hint_t file_hint_e01 = {"e01", "Encase", MAX_FILESIZE_USUAL, 1, 1, register_header_check_e01};
// The extension mixes cases, "eCryptfs", while the identifier and the function name are in lower
// case. An exact comparison has to use the string as it is written here.
const file_hint_t file_hint_ecryptfs = {"eCryptfs", "Encrypted file by eCryptfs", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ecryptfs};
const file_hint_t file_hint_edb = {"edb", "Exchange Database", MAX_FILESIZE_USUAL, 1, 1, register_header_check_edb};
// The limit of 10485760 bytes is 10 MiB and holds for every file this recogniser finds, shared
// libraries and object files as much as programs, since they all use the same header format.
const file_hint_t file_hint_elf = {"elf", "Executable and Linking Format", 10485760ULL, 1, 1, register_header_check_elf};
const file_hint_t file_hint_emf = {"emf", "Windows Enhanced MetaFile", MAX_FILESIZE_USUAL, 1, 1, register_header_check_emf};
const file_hint_t file_hint_evt = {"evt", "Windows Event Log", MAX_FILESIZE_USUAL, 1, 1, register_header_check_evt};
const file_hint_t file_hint_exe = {"exe", "MS Windows executable", MAX_FILESIZE_USUAL, 1, 1, register_header_check_exe};
// 1024 * 1024 = 1048576 bytes, so the limit is 1 MiB, as for file_hint_dsc and file_hint_pap.
const file_hint_t file_hint_exs = {"exs", "Apple Logic", 1048576ULL, 1, 1, register_header_check_exs};
// First of two records with the extension "ext". This one concerns the superblock: on by default,
// not marked for recovery. The other concerns the filesystem and has both flags the other way
// round, so the pair cannot be merged into one record.
const file_hint_t file_hint_ext2_sb = {"ext", "ext2/ext3/ext4 Superblock", MAX_FILESIZE_USUAL, 0, 1, register_header_check_ext2_sb};
// The limit is 0, not a number of bytes, as in file_hint_mysql and file_hint_xfs. Code that reads
// max_filesize has to expect that value; a plain test of size against the limit would turn away
// every file that is not empty.
const file_hint_t file_hint_ext2_fs = {"ext", "ext2/ext3/ext4 Filesystem", 0ULL, 1, 0, register_header_check_ext2_fs};
// Off by default and marked for recovery, the reverse of file_hint_dir, which has the same
// extension. Enabling one leaves the other as it was, because each has its own row in the list.
const file_hint_t file_hint_fat = {"fat", "FAT", MAX_FILESIZE_USUAL, 1, 0, register_header_check_fat};
const file_hint_t file_hint_fbf = {"fbf", "SymBackup", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fbf};
// The records for "fbk", "fdb" and "fob" carry the same description. A listing that shows
// descriptions without extensions would print three lines that cannot be told apart.
const file_hint_t file_hint_fbk = {"fbk", "Microsoft Dynamics NAV (MS Navision)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fbk};
const file_hint_t file_hint_fcp = {"fcp", "Final Cut Pro", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fcp};
const file_hint_t file_hint_fcs = {"fcs", "Flow Cytometry Standard 3.0", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fcs};
const file_hint_t file_hint_fdb = {"fdb", "Microsoft Dynamics NAV (MS Navision)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fdb};
// Off by default, like file_hint_nes. A search that keeps the defaults skips both of these image
// formats, so both rows have to be enabled to find such files.
const file_hint_t file_hint_fds = {"fds", "fwNES Disk Image (with header)", MAX_FILESIZE_USUAL, 1, 0, register_header_check_fds};
const file_hint_t file_hint_fh10 = {"fh10", "Macromedia Freehand 10", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fh10};
const file_hint_t file_hint_fh5 = {"fh5", "Macromedia Freehand 5", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fh5};
// The extension describes the container, "sparseimage", and not the encryption that the identifier
// speaks of. file_hint_vault mentions the same encryption in its description but is a separate
// record with its own switch.
const file_hint_t file_hint_filevault = {"sparseimage", "Filevault", MAX_FILESIZE_USUAL, 1, 1, register_header_check_filevault};
const file_hint_t file_hint_fits = {"fits", "Flexible Image Transport System", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fits};
// 1500 * 1024 * 1024 = 1572864000 bytes, or 1500 MiB. That is about 1.46 GiB and not 1.5 GiB,
// which would be 1610612736. The value still fits in 32 bits, even signed.
const file_hint_t file_hint_flac = {"flac", "FLAC audio", 1572864000ULL, 1, 1, register_header_check_flac};
const file_hint_t file_hint_flp = {"flp", "Fruity Loop", MAX_FILESIZE_USUAL, 1, 1, register_header_check_flp};
const file_hint_t file_hint_flv = {"flv", "Macromedia", MAX_FILESIZE_USUAL, 1, 1, register_header_check_flv};
const file_hint_t file_hint_fob = {"fob", "Microsoft Dynamics NAV (MS Navision)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fob};
const file_hint_t file_hint_fos = {"fos", "Fallout 4 Savegame", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fos};
// Has the same description as file_hint_fp7, so the extension is what distinguishes the two
// generations of the format in a listing. Each has its own recogniser and its own switch.
const file_hint_t file_hint_fp5 = {"fp5", "File Maker Pro", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fp5};
const file_hint_t file_hint_fp7 = {"fp7", "File Maker Pro", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fp7};
const file_hint_t file_hint_freeway = {"freeway", "Freeway 5 Pro", MAX_FILESIZE_USUAL, 1, 1, register_header_check_freeway};
const file_hint_t file_hint_frm = {"frm", "Pro/ENGINEER Drawing Form", MAX_FILESIZE_USUAL, 1, 1, register_header_check_frm};
// The limit of 209715200 bytes is 200 MiB. This is a database file that grows as it is used, so a
// large one can pass the limit without being damaged.
const file_hint_t file_hint_fs = {"fs", "Zope", 209715200ULL, 1, 1, register_header_check_fs};
const file_hint_t file_hint_fwd = {"fwd", "FRWD Sports Computer", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fwd};
const file_hint_t file_hint_gam = {"gam", "Games Factory", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gam};
// file_hint_xfi has the same description. These are separate recognisers for "gct" and "xfi"
// files, not a record listed twice, so neither replaces the other.
const file_hint_t file_hint_gct = {"gct", "XFI Electronic Fuel Injection Systems", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gct};
const file_hint_t file_hint_gho = {"gho", "Ghost", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gho};
const file_hint_t file_hint_gi = {"gi", "Roxio Creator", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gi};
const file_hint_t file_hint_gif = {"gif", "Graphic Interchange Format", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gif};
// The extension is a pattern and not a literal ending: the star stands for whatever follows "gm"
// in the versions covered. An exact comparison with a file's extension will not match it, and the
// string cannot be part of a file name on Windows, where the star is forbidden.
const file_hint_t file_hint_gm6 = {"gm*", "Game Maker (4.3 - 8.1)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gm6};
const file_hint_t file_hint_gp2 = {"gp2", "Gobe Productive Document", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gp2};
// Covers two versions of the format under the extension of the later one. The following version
// has a different layout and its own record, file_hint_gpx.
const file_hint_t file_hint_gp5 = {"gp5", "Guitar Pro 4 & 5", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gp5};
const file_hint_t file_hint_gpg = {"gpg", "OpenPGP/GPG (Partial support)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gpg};
const file_hint_t file_hint_gpx = {"gpx", "Guitar Pro 6", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gpx};
// Off by default, so recordings of this kind turn up in a search only when the row has been
// enabled by hand. The recover flag is already 1, and nothing else in the record has to change for
// that.
const file_hint_t file_hint_gsm = {"gsm", "Group Speciale Mobile GSM 06.10", MAX_FILESIZE_USUAL, 1, 0, register_header_check_gsm};
const file_hint_t file_hint_gz = {"gz", "gzip compressed data", MAX_FILESIZE_USUAL, 1, 1, register_header_check_gz};
const file_hint_t file_hint_hdf = {"hdf", "Hierarchical Data Format 4", MAX_FILESIZE_USUAL, 1, 1, register_header_check_hdf};
const file_hint_t file_hint_hdr = {"hdr", "InstallShield", MAX_FILESIZE_USUAL, 1, 1, register_header_check_hdr};
const file_hint_t file_hint_hds = {"hds", "Parallels disk image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_hds};
// The limit is 2048 bytes, the smallest above zero in these records. With recover 0 and the
// description naming a filesystem, this record is a marker for a structure on the disk and not for
// a user's file.
const file_hint_t file_hint_hfsp = {"hfsp", "HFS+/HFSX", 2048ULL, 0, 1, register_header_check_hfsp};
const file_hint_t file_hint_hm = {"hm", "HyperMesh, structural analysis software", MAX_FILESIZE_USUAL, 1, 1, register_header_check_hm};
const file_hint_t file_hint_hr9 = {"hr9", "Heredis - Genealogy", MAX_FILESIZE_USUAL, 1, 1, register_header_check_hr9};
// Off by default but marked for recovery. Its row has to be enabled before any cached responses
// are looked for.
const file_hint_t file_hint_http = {"http", "HTTP Cache", MAX_FILESIZE_USUAL, 1, 0, register_header_check_http};
const file_hint_t file_hint_ibd = {"ibd", "InnoDB database file", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ibd};
const file_hint_t file_hint_icc = {"icc", "Color profiles", MAX_FILESIZE_USUAL, 1, 1, register_header_check_icc};
const file_hint_t file_hint_icns = {"icns", "Apple Icon Image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_icns};
const file_hint_t file_hint_ico = {"ico", "Windows Icon", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ico};
// Shares its description with file_hint_dvr. The two extensions are what tell the records apart,
// so a message to the user should include the extension.
const file_hint_t file_hint_idx = {"idx", "RT60", MAX_FILESIZE_USUAL, 1, 1, register_header_check_idx};
const file_hint_t file_hint_ifo = {"ifo", "DVD Video manager or title set", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ifo};
const file_hint_t file_hint_imb = {"imb", "Incredimail", MAX_FILESIZE_USUAL, 1, 1, register_header_check_imb};
const file_hint_t file_hint_indd = {"indd", "InDesign File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_indd};
const file_hint_t file_hint_info = {"info", "ZoomBrowser Thumbnail info", MAX_FILESIZE_USUAL, 1, 1, register_header_check_info};
const file_hint_t file_hint_iso = {"iso", "ISO", MAX_FILESIZE_USUAL, 1, 1, register_header_check_iso};
const file_hint_t file_hint_it = {"it", "Impulse Tracker", MAX_FILESIZE_USUAL, 1, 1, register_header_check_it};
// The extension is cut to "itu" while the identifier and the function use the longer word. It is a
// label for the found file and need not be the ending that the file had originally.
const file_hint_t file_hint_itunes = {"itu", "iTunes", MAX_FILESIZE_USUAL, 1, 1, register_header_check_itunes};
const file_hint_t file_hint_jks = {"jks", "Java Keystore", MAX_FILESIZE_USUAL, 1, 1, register_header_check_jks};
// The limit of 52428800 bytes is 50 MiB for one picture. By the account in file_kind.h, files
// ending in ".thm" are pictures of this format too, although no recogniser gives that extension;
// such aliases belong to the name lookup and not to this record.
const file_hint_t file_hint_jpg = {"jpg", "JPG picture", 52428800ULL, 1, 1, register_header_check_jpg};
const file_hint_t file_hint_jsonlz4 = {"jsonlz4", "Mozilla bookmarks", MAX_FILESIZE_USUAL, 1, 1, register_header_check_jsonlz4};
// The description is the same as that of file_hint_kdbx, yet the formats are recognised by two
// different functions. Disabling one of the rows leaves the other generation of the files enabled.
const file_hint_t file_hint_kdb = {"kdb", "KeePassX", MAX_FILESIZE_USUAL, 1, 1, register_header_check_kdb};
const file_hint_t file_hint_kdbx = {"kdbx", "KeePassX", MAX_FILESIZE_USUAL, 1, 1, register_header_check_kdbx};
const file_hint_t file_hint_key = {"key", "Synology AES key", MAX_FILESIZE_USUAL, 1, 1, register_header_check_key};
const file_hint_t file_hint_ldf = {"ldf", "Microsoft SQL Server Log Data File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ldf};
const file_hint_t file_hint_lit = {"lit", "Microsoft ITOL/ITLS", MAX_FILESIZE_USUAL, 1, 1, register_header_check_lit};
const file_hint_t file_hint_logic = {"logic", "Apple Logic Studio", MAX_FILESIZE_USUAL, 1, 1, register_header_check_logic};
const file_hint_t file_hint_lnk = {"lnk", "MS Windows Link", MAX_FILESIZE_USUAL, 1, 1, register_header_check_lnk};
const file_hint_t file_hint_lso = {"lso", "Logic Platinum File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_lso};
const file_hint_t file_hint_luks = {"luks", "LUKS encrypted file", MAX_FILESIZE_USUAL, 1, 1, register_header_check_luks};
const file_hint_t file_hint_lxo = {"lxo", "lxo/lwo 3d model", MAX_FILESIZE_USUAL, 1, 1, register_header_check_lxo};
const file_hint_t file_hint_lzh = {"lzh", "lzh/LArc archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_lzh};
const file_hint_t file_hint_lzo = {"lzo", "lzo archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_lzo};
const file_hint_t file_hint_m2ts = {"m2ts", "Blu-ray MPEG-2", MAX_FILESIZE_USUAL, 1, 1, register_header_check_m2ts};
// The limit of 10485760 bytes is 10 MiB. Numeric arrays reach it quickly: a square matrix of
// 8-byte numbers with 1200 rows already takes 11520000 bytes before any compression.
const file_hint_t file_hint_mat = {"mat", "Matlab", 10485760ULL, 1, 1, register_header_check_mat};
// The description of file_hint_doc mentions another program whose files commonly end in ".max" as
// well. The extension alone therefore does not settle which of the two recognisers a file belongs
// to.
const file_hint_t file_hint_max = {"max", "PaperPort", MAX_FILESIZE_USUAL, 1, 1, register_header_check_max};
const file_hint_t file_hint_mb = {"mb", "Maya", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mb};
const file_hint_t file_hint_mcd = {"mcd", "VectorWorks", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mcd};
const file_hint_t file_hint_mdb = {"mdb", "Access Data Base", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mdb};
const file_hint_t file_hint_mdf = {"mdf", "Microsoft SQL Server Master Database File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mdf};
const file_hint_t file_hint_mfa = {"mfa", "The Games Factory Multimedia Fusion Files", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mfa};
const file_hint_t file_hint_mfg = {"mfg", "Pro/ENGINEER Manufacturing", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mfg};
// On by default and not marked for recovery, like file_hint_dir: the record describes a piece of a
// filesystem's own bookkeeping and not a file that somebody saved.
const file_hint_t file_hint_mft = {"mft", "NTFS MFT record", MAX_FILESIZE_USUAL, 0, 1, register_header_check_mft};
// The limit of 52428800 bytes is 50 MiB. The format stores notes and events and not sound, so
// ordinary files are far below it and the limit mostly bounds a find whose end is uncertain.
const file_hint_t file_hint_mid = {"mid", "MIDI Musical Instrument Digital Interface", 52428800ULL, 1, 1, register_header_check_mid};
const file_hint_t file_hint_mig = {"mig", "Windows Migration Backup", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mig};
const file_hint_t file_hint_mk5 = {"mk5", "Custom CAD-CAM", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mk5};
const file_hint_t file_hint_mkv = {"mkv", "Matroska", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mkv};
const file_hint_t file_hint_mlv = {"mlv", "Magic Lantern Video", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mlv};
const file_hint_t file_hint_mobi = {"mobi", "Mobi e-book", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mobi};
// The extension contains a slash, which is a path separator. Used unchanged in a file name it
// would point into a directory "mov" instead of naming a file, so any code that builds names from
// this field has to treat it separately. The record is off by default; its row comes just before
// that of file_hint_mov.
const file_hint_t file_hint_mov_mdat = {"mov/mdat", "Recover mdat atom as a separate file", MAX_FILESIZE_USUAL, 1, 0, register_header_check_mov_mdat};
// One record covers a whole family of formats built from the same kind of atoms. The extension
// "mov" is the name of the switch; the description lists others that the recogniser covers.
const file_hint_t file_hint_mov = {"mov", "mov/mp4/3gp/3g2/jp2", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mov};
// file_kind.h gives this format as an example of one whose ordinary files may begin otherwise than
// with a signature. A missing signature at the start is therefore no proof that a file with this
// extension holds something else.
const file_hint_t file_hint_mp3 = {"mp3", "MP3 audio (MPEG ADTS, layer III, v1)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mp3};
const file_hint_t file_hint_mpg = {"mpg", "Moving Picture Experts Group video", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mpg};
const file_hint_t file_hint_mpl = {"mpl", "AVHCD playlist", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mpl};
const file_hint_t file_hint_mrw = {"mrw", "Minolta Raw picture", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mrw};
const file_hint_t file_hint_mus = {"mus", "Finale Music Score", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mus};
const file_hint_t file_hint_myo = {"myo", "Mind Your Own Business", MAX_FILESIZE_USUAL, 1, 1, register_header_check_myo};
// Written in capitals, "MYI", and covering "frm" files as well. That second ending is also the
// extension of file_hint_frm, an unrelated format. The limit is 0, as in file_hint_ext2_fs and
// file_hint_xfs, and is not to be read as a count of bytes.
const file_hint_t file_hint_mysql = {"MYI", "MySQL (myi/frm)", 0ULL, 1, 1, register_header_check_mysql};
const file_hint_t file_hint_mxf = {"mxf", "Material Exchange Format", MAX_FILESIZE_USUAL, 1, 1, register_header_check_mxf};
const file_hint_t file_hint_nd2 = {"nd2", "NIS-Elements", MAX_FILESIZE_USUAL, 1, 1, register_header_check_nd2};
const file_hint_t file_hint_nds = {"nds", "Nintendo DS Game ROM Image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_nds};
// Off by default. The recogniser is complete as far as this record goes, with a usual limit and
// recover 1; only the choice to use it is left to the user.
const file_hint_t file_hint_nes = {"nes", "iNES/iNES 2.0 ROM image", MAX_FILESIZE_USUAL, 1, 0, register_header_check_nes};
const file_hint_t file_hint_njx = {"njx", "NJStar Document", MAX_FILESIZE_USUAL, 1, 1, register_header_check_njx};
// The limit of 104857600 bytes is 100 MiB, a generous one for a list of names and addresses. It
// keeps a false match from claiming up to 2 TiB, as the usual limit would allow.
const file_hint_t file_hint_nk2 = {"nk2", "Outlook Nickfile", 104857600ULL, 1, 1, register_header_check_nk2};
const file_hint_t file_hint_nsf = {"nsf", "Lotus Notes", MAX_FILESIZE_USUAL, 1, 1, register_header_check_nsf};
const file_hint_t file_hint_oci = {"oci", "OpenCanvas Image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_oci};
const file_hint_t file_hint_ogg = {"ogg", "OGG audio", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ogg};
const file_hint_t file_hint_one = {"one", "Microsoft OneNote", MAX_FILESIZE_USUAL, 1, 1, register_header_check_one};
const file_hint_t file_hint_orf = {"orf", "Olympus Raw Format picture", MAX_FILESIZE_USUAL, 1, 1, register_header_check_orf};
const file_hint_t file_hint_paf = {"paf", "Personal Ancestral File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_paf};
// The limit of 1048576 bytes is 1 MiB, low for a word processor's file. A document with large
// embedded pictures could exceed it.
const file_hint_t file_hint_pap = {"pap", "Papyrus word file", 1048576ULL, 1, 1, register_header_check_pap};
const file_hint_t file_hint_par2 = {"par2", "parchive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_par2};
const file_hint_t file_hint_pcap = {"pcap", "tcpdump capture file", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pcap};
const file_hint_t file_hint_pcb = {"pcb", "PCB Wizard", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pcb};
const file_hint_t file_hint_pct = {"pct", "Macintosh Picture", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pct};
const file_hint_t file_hint_pcx = {"pcx", "PCX bitmap image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pcx};
// Also covers drawings saved in this same container. file_kind.h counts the format among those
// that the candidate check reads whole, the strongest evidence a name can have.
const file_hint_t file_hint_pdf = {"pdf", "Portable Document Format, Adobe Illustrator", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pdf};
const file_hint_t file_hint_pds = {"pds", "Reson - Sonar Data", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pds};
const file_hint_t file_hint_pf = {"pf", "Windows prefetch file", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pf};
const file_hint_t file_hint_pfx = {"pfx", "PKCS#12 keys", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pfx};
const file_hint_t file_hint_plist = {"plist", "Apple binary property list", MAX_FILESIZE_USUAL, 1, 1, register_header_check_plist};
const file_hint_t file_hint_plr = {"plr", "Terraria Player File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_plr};
const file_hint_t file_hint_plt = {"plt", "Gerber Graphix Advantage", MAX_FILESIZE_USUAL, 1, 1, register_header_check_plt};
// Covers two related formats besides the one its extension names, as the description shows. They
// share the layout in chunks, and this one row switches them all.
const file_hint_t file_hint_png = {"png", "Portable/JPEG/Multiple-Image Network Graphics", MAX_FILESIZE_USUAL, 1, 1, register_header_check_png};
const file_hint_t file_hint_pnm = {"pnm", "Netpbm (PBM/PGM/PPM)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pnm};
const file_hint_t file_hint_prc = {"prc", "PalmOS application", MAX_FILESIZE_USUAL, 1, 1, register_header_check_prc};
const file_hint_t file_hint_prd = {"prd", "Paessler PRTG", MAX_FILESIZE_USUAL, 1, 1, register_header_check_prd};
const file_hint_t file_hint_prt = {"prt", "Pro/ENGINEER Model", MAX_FILESIZE_USUAL, 1, 1, register_header_check_prt};
const file_hint_t file_hint_ps = {"ps", "PostScript or Encapsulated PostScript document", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ps};
// Has the same description as file_hint_psd. The two are separate because the formats differ in
// their header's version number and in the width of some length fields, so one recogniser's layout
// does not fit the other.
const file_hint_t file_hint_psb = {"psb", "Adobe Photoshop Image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_psb};
const file_hint_t file_hint_psd = {"psd", "Adobe Photoshop Image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_psd};
const file_hint_t file_hint_psf = {"psf", "Print Shop", MAX_FILESIZE_USUAL, 1, 1, register_header_check_psf};
const file_hint_t file_hint_psp = {"psp", "Paint Shop Pro Image File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_psp};
const file_hint_t file_hint_pst = {"pst", "Outlook (pst/wab/dbx)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pst};
// The limit of 10485760 bytes is 10 MiB, ample for a format that stores written music and not
// sound.
const file_hint_t file_hint_ptb = {"ptb", "PowerTab", 10485760ULL, 1, 1, register_header_check_ptb};
const file_hint_t file_hint_ptf = {"ptf", "Pro Tools session File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ptf};
const file_hint_t file_hint_pyc = {"pyc", "Python Compiled Script", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pyc};
const file_hint_t file_hint_pzf = {"pzf", "GraphPrism 4", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pzf};
const file_hint_t file_hint_pzh = {"pzh", "Presto", MAX_FILESIZE_USUAL, 1, 1, register_header_check_pzh};
const file_hint_t file_hint_qbb = {"qbb", "Quickbooks (qbb/qbw)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_qbb};
const file_hint_t file_hint_qdf = {"qdf", "Quicken", MAX_FILESIZE_USUAL, 1, 1, register_header_check_qdf};
// 1024 * 1024 * 1024 = 1073741824 bytes, so the limit is 1 GiB exactly, not a byte less as with
// the usual limit. file_hint_xcf uses the same figure.
const file_hint_t file_hint_qkt = {"qkt", "Apple QuickTake 100", 1073741824ULL, 1, 1, register_header_check_qkt};
const file_hint_t file_hint_qxd = {"qxd", "QuarkXpress Document", MAX_FILESIZE_USUAL, 1, 1, register_header_check_qxd};
const file_hint_t file_hint_r3d = {"r3d", "RED r3d camera", MAX_FILESIZE_USUAL, 1, 1, register_header_check_r3d};
// The description is also that of file_hint_rm. The formats have different headers and separate
// recognisers, and in a listing only the extension shows which is which.
const file_hint_t file_hint_ra = {"ra", "Real Audio", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ra};
const file_hint_t file_hint_raf = {"raf", "Raw Fujifilm picture", MAX_FILESIZE_USUAL, 1, 1, register_header_check_raf};
const file_hint_t file_hint_rar = {"rar", "Rar archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_rar};
const file_hint_t file_hint_raw = {"raw", "Contax picture RAW", MAX_FILESIZE_USUAL, 1, 1, register_header_check_raw};
const file_hint_t file_hint_rdc = {"rdc", "Rollei picture", MAX_FILESIZE_USUAL, 1, 1, register_header_check_rdc};
// The description of file_hint_fasttxt also lists "reg", for the text form. One ending thus serves
// a binary and a text format, the case for which file_kind.h says that the name gives no evidence
// at all.
const file_hint_t file_hint_reg = {"reg", "Windows Registry", MAX_FILESIZE_USUAL, 1, 1, register_header_check_reg};
const file_hint_t file_hint_res = {"res", "Microsoft Visual Studio Resource file", MAX_FILESIZE_USUAL, 1, 1, register_header_check_res};
const file_hint_t file_hint_rfp = {"rfp", "RoboForm", MAX_FILESIZE_USUAL, 1, 1, register_header_check_rfp};
// The extension names the container, while the files inside the family usually end in the names
// that the description lists. Sound, drawings and video all depend on this one row.
const file_hint_t file_hint_riff = {"riff", "RIFF audio/video: wav, cdr, avi", MAX_FILESIZE_USUAL, 1, 1, register_header_check_riff};
const file_hint_t file_hint_rlv = {"rlv", "Revelation password", MAX_FILESIZE_USUAL, 1, 1, register_header_check_rlv};
const file_hint_t file_hint_rm = {"rm", "Real Audio", MAX_FILESIZE_USUAL, 1, 1, register_header_check_rm};
const file_hint_t file_hint_rns = {"rns", "Reason Audio File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_rns};
const file_hint_t file_hint_rpm = {"rpm", "RPM package", MAX_FILESIZE_USUAL, 1, 1, register_header_check_rpm};
const file_hint_t file_hint_rw2 = {"rw2", "Panasonic/Leica RAW", MAX_FILESIZE_USUAL, 1, 1, register_header_check_rw2};
const file_hint_t file_hint_rx2 = {"rx2", "Zotope RX 2, Audio Repair Software file", MAX_FILESIZE_USUAL, 1, 1, register_header_check_rx2};
const file_hint_t file_hint_save = {"save", "Assassin's Creed II", MAX_FILESIZE_USUAL, 1, 1, register_header_check_save};
const file_hint_t file_hint_ses = {"ses", "Cool Edit/Adobe Audition session", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ses};
const file_hint_t file_hint_sgcta = {"sgcta", "Ciel", MAX_FILESIZE_USUAL, 1, 1, register_header_check_sgcta};
const file_hint_t file_hint_shn = {"shn", "Shorten audio file", MAX_FILESIZE_USUAL, 1, 1, register_header_check_shn};
const file_hint_t file_hint_sib = {"sib", "Sibelius", MAX_FILESIZE_USUAL, 1, 1, register_header_check_sib};
// The extension "sit" is used by file_hint_stuffit too, for a quite different format. By the rule
// in file_kind.h, a name ending in it is judged by the weaker of the two recognisers' evidence, so
// a change to either format's signatures can affect names of the other.
const file_hint_t file_hint_sit = {"sit", "Mikron image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_sit};
const file_hint_t file_hint_skd = {"skd", "AutoSketch drawing", MAX_FILESIZE_USUAL, 1, 1, register_header_check_skd};
// The limit of 10485760 bytes is 10 MiB. A detailed model with embedded textures can be larger, so
// this is a figure to look at first if such files come out short or are missed.
const file_hint_t file_hint_skp = {"skp", "SketchUp", 10485760ULL, 1, 1, register_header_check_skp};
// No header above carries this format's name, so the registration function is declared in one that
// does not look related. Keep that in mind before pruning includes.
const file_hint_t file_hint_snz = {"snz", "Olfaction SeeNez odorama", MAX_FILESIZE_USUAL, 1, 1, register_header_check_snz};
const file_hint_t file_hint_sp3 = {"sp3", "Sisporto SP3/SPM", MAX_FILESIZE_USUAL, 1, 1, register_header_check_sp3};
const file_hint_t file_hint_spe = {"spe", "WinSpec bitmap image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_spe};
// The ampersand makes no difference: a function's name turns into its address in this position
// anyway. Records with and without it hold the same kind of pointer, and the two spellings can be
// mixed freely.
const file_hint_t file_hint_spf = {"spf", "ShadowProtect", MAX_FILESIZE_USUAL, 1, 1, &register_header_check_spf};
// The extension is "sav", which differs by one letter from the "save" of file_hint_save. A
// comparison by prefix would confuse these unrelated formats; extensions have to be compared over
// their whole length.
const file_hint_t file_hint_spss = {"sav", "SPSS (Statistical Package for the Social Sciences) saved data", MAX_FILESIZE_USUAL, 1, 1, register_header_check_spss};
const file_hint_t file_hint_sqlite = {"sqlite", "SQLite", MAX_FILESIZE_USUAL, 1, 1, register_header_check_sqlite};
// The limit of 104857600 bytes is 100 MiB for a log file. As with the other limits of this size it
// is a literal of its own, so raising it has no effect on the other records.
const file_hint_t file_hint_sqm = {"sqm", "Windows Live Messenger Log File", 104857600ULL, 1, 1, register_header_check_sqm};
// The extension is ten characters long and contains digits, so it needs eleven bytes with the
// terminating zero. The registration function has no year in its name, and the description covers
// a second year under the extension of the first.
const file_hint_t file_hint_steuer2014 = {"steuer2014", "Steuer 2014/2015", 104857600ULL, 1, 1, register_header_check_steuer};
const file_hint_t file_hint_stl = {"stl", "Stereolithography CAD (Binary format)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_stl};
const file_hint_t file_hint_studio = {"studio", "Silhouette Cameo cutting machine", MAX_FILESIZE_USUAL, 1, 1, register_header_check_studio};
// Second record with the extension "sit"; the other is file_hint_sit. The variables need different
// names, but nothing requires extensions to be unique, so a search by extension must not stop at
// the first match if it wants all recognisers.
const file_hint_t file_hint_stuffit = {"sit", "StuffIt Archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_stuffit};
const file_hint_t file_hint_swf = {"swf", "Macromedia Flash (Compiled)", MAX_FILESIZE_USUAL, 1, 1, register_header_check_swf};
const file_hint_t file_hint_tar = {"tar", "tar archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_tar};
const file_hint_t file_hint_tax = {"tax", "Turbo Tax", 104857600ULL, 1, 1, register_header_check_tax};
const file_hint_t file_hint_tg = {"tg", "Tux Guitar 1.2", MAX_FILESIZE_USUAL, 1, 1, register_header_check_tg};
const file_hint_t file_hint_tib = {"tib", "Acronis True Image", MAX_FILESIZE_USUAL, 1, 1, &register_header_check_tib};
// The limit of 104857600 bytes is 100 MiB and holds for the raw camera formats in the description
// as well, since they are built on the same directories. Those directories are what
// tiff_head_extent in file_kind.h walks to judge whether a start fits the file's size.
const file_hint_t file_hint_tiff = {"tif", "Tag Image File Format and some raw file formats (pef/nef/dcr/sr2/cr2)", 104857600ULL, 1, 1, register_header_check_tiff};
// The extension has capitals inside the word. Lowering its case for display or for a file name
// would give a string that no longer equals the one in this record.
const file_hint_t file_hint_tivo = {"TiVo", "TiVo video record", MAX_FILESIZE_USUAL, 1, 1, register_header_check_tivo};
const file_hint_t file_hint_torrent = {"torrent", "Torrent", MAX_FILESIZE_USUAL, 1, 1, register_header_check_torrent};
const file_hint_t file_hint_tph = {"tph", "Pro/ENGINEER ToolPath", MAX_FILESIZE_USUAL, 1, 1, register_header_check_tph};
const file_hint_t file_hint_tpl = {"tpl", "Adobe Tool Preset", MAX_FILESIZE_USUAL, 1, 1, register_header_check_tpl};
// Off by default, while the related file_hint_m2ts is on. A search with the defaults thus covers
// the second kind of stream only; finding this one takes an explicit choice.
const file_hint_t file_hint_ts = {"ts", "MPEG transport stream (TS)", MAX_FILESIZE_USUAL, 1, 0, register_header_check_ts};
const file_hint_t file_hint_ttf = {"ttf", "TrueType Font", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ttf};
// The question mark makes this a label and not an ending found on disk. The description lists what
// it really covers: text formats that open with a recognisable header. The remaining text kinds
// are left to file_hint_txt, so both rows are needed to cover text in full.
const file_hint_t file_hint_fasttxt = {"tx?", "Text files with header: rtf,xml,xhtml,mbox/imm,pm,ram,reg,sh,slk,stp,jad,url", MAX_FILESIZE_USUAL, 1, 1, register_header_check_fasttxt};
// Holds the text kinds that file_hint_fasttxt does not cover. By the account in file_kind.h, the
// text recognisers are left out of the signature index built for judging names, and text has a
// grade of evidence of its own there.
const file_hint_t file_hint_txt = {"txt", "Other text files: txt,html,asp,bat,C,jsp,perl,php,py/emlx... scripts", MAX_FILESIZE_USUAL, 1, 1, register_header_check_txt};
const file_hint_t file_hint_tz = {"tz", "Timezone info", MAX_FILESIZE_USUAL, 1, 1, register_header_check_tz};
const file_hint_t file_hint_v2i = {"v2i", "v2i backup", MAX_FILESIZE_USUAL, 1, 1, &register_header_check_v2i};
const file_hint_t file_hint_vault = {"vault", "McAfee Anti-Theft/FileVault", MAX_FILESIZE_USUAL, 1, 1, &register_header_check_vault};
const file_hint_t file_hint_vdj = {"vdj", "VirtualDJ", MAX_FILESIZE_USUAL, 1, 1, register_header_check_vdj};
const file_hint_t file_hint_vfb = {"vfb", "FontLab", MAX_FILESIZE_USUAL, 1, 1, register_header_check_vfb};
const file_hint_t file_hint_vdi = {"vdi", "Virtual desktop infrastructure 1.1", MAX_FILESIZE_USUAL, 1, 1, &register_header_check_vdi};
const file_hint_t file_hint_veg = {"veg", "Sony Vegas", MAX_FILESIZE_USUAL, 1, 1, register_header_check_veg};
const file_hint_t file_hint_vib = {"vib", "Veeam Incremental Backup", MAX_FILESIZE_USUAL, 1, 1, &register_header_check_vib};
// 2199023255552 is 2^41, exactly 2 TiB and one byte more than MAX_FILESIZE_USUAL. A file of
// precisely 2 TiB is therefore within this limit but over the usual one, and replacing the number
// with the macro would shut it out.
const file_hint_t file_hint_vmdk = {"vmdk", "VMWare", 2199023255552ULL, 1, 1, &register_header_check_vmdk};
const file_hint_t file_hint_vmg = {"vmg", "Nokia Text Message", MAX_FILESIZE_USUAL, 1, 1, register_header_check_vmg};
// The limit of 10485760 bytes is 10 MiB. The format has a recogniser of its own because losing
// such a small file can matter far more than its size suggests, so take care when lowering the
// number.
const file_hint_t file_hint_wallet = {"wallet", "Armory bitcoin wallet", 10485760ULL, 1, 1, register_header_check_wallet};
const file_hint_t file_hint_wdp = {"wdp", "JPEG XR", MAX_FILESIZE_USUAL, 1, 1, register_header_check_wdp};
const file_hint_t file_hint_wee = {"wee", "weecast", MAX_FILESIZE_USUAL, 1, 1, register_header_check_wee};
const file_hint_t file_hint_wim = {"wim", "Windows imaging (WIM) image", MAX_FILESIZE_USUAL, 1, 1, &register_header_check_wim};
const file_hint_t file_hint_win = {"win", "Opera preferences", MAX_FILESIZE_USUAL, 1, 1, register_header_check_win};
const file_hint_t file_hint_wks = {"wks", "Lotus 1-2-3", MAX_FILESIZE_USUAL, 1, 1, register_header_check_wks};
const file_hint_t file_hint_wld = {"wld", "Terraria world", MAX_FILESIZE_USUAL, 1, 1, register_header_check_wld};
// The limit of 52428800 bytes is 50 MiB. The related file_hint_emf keeps the usual limit, so the
// two picture formats are not bounded alike.
const file_hint_t file_hint_wmf = {"wmf", "Microsoft Windows Metafile", 52428800ULL, 1, 1, register_header_check_wmf};
const file_hint_t file_hint_wnk = {"wnk", "Wink", MAX_FILESIZE_USUAL, 1, 1, register_header_check_wnk};
const file_hint_t file_hint_woff = {"woff", "Web Open Font Format", MAX_FILESIZE_USUAL, 1, 1, register_header_check_woff};
const file_hint_t file_hint_wpb = {"wpb", "OpenCanvas", MAX_FILESIZE_USUAL, 1, 1, register_header_check_wpb};
const file_hint_t file_hint_wpd = {"wpd", "Corel Documents", MAX_FILESIZE_USUAL, 1, 1, register_header_check_wpd};
const file_hint_t file_hint_wtv = {"wtv", "Windows Media Center TV", MAX_FILESIZE_USUAL, 1, 1, register_header_check_wtv};
// The limit of 104857600 bytes is 100 MiB. Lossless stereo sound at 44100 samples a second and 16
// bits takes 176400 bytes a second before packing, so 100 MiB holds about ten minutes unpacked and
// correspondingly more when compressed.
const file_hint_t file_hint_wv = {"wv", "WavPack, Hybrid Lossless Wavefile Compressor", 104857600ULL, 1, 1, register_header_check_wv};
const file_hint_t file_hint_x3f = {"x3f", "Sigma/Foveon X3 raw picture", MAX_FILESIZE_USUAL, 1, 1, register_header_check_x3f};
// The function is named after the format's signature family and not after the extension, so a
// search for the extension will not lead to it. This record is the link between the two names.
const file_hint_t file_hint_x4a = {"x4a", "Yamaha-YSFC", MAX_FILESIZE_USUAL, 1, 1, register_header_check_ysfc100};
const file_hint_t file_hint_xar = {"xar", "xar archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_xar};
// The limit of 1073741824 bytes is 1 GiB. Layers are stored separately, so a file can be many
// times larger than the flat picture it shows.
const file_hint_t file_hint_xcf = {"xcf", "Gimp XCF File", 1073741824ULL, 1, 1, register_header_check_xcf};
const file_hint_t file_hint_xfi = {"xfi", "XFI Electronic Fuel Injection Systems", MAX_FILESIZE_USUAL, 1, 1, register_header_check_xfi};
// The third record with limit 0, after file_hint_ext2_fs and file_hint_mysql. Unlike
// file_hint_ext2_fs it is on by default, so a search with the default settings does meet a zero
// limit.
const file_hint_t file_hint_xfs = {"xfs", "xfs structure", 0ULL, 1, 1, &register_header_check_xfs};
const file_hint_t file_hint_xm = {"xm", "FastTrackerII Extended Module", MAX_FILESIZE_USUAL, 1, 1, register_header_check_xm};
// Covers only the encrypted kind that the description names. Ordinary files with this ending are
// text and are listed under file_hint_fasttxt, so disabling this row does not stop them from being
// found.
const file_hint_t file_hint_xml = {"xml", "Symantec encrypted xml files", MAX_FILESIZE_USUAL, 1, 1, register_header_check_xml};
const file_hint_t file_hint_xsv = {"xsv", "XBOX GTA San Andreas Save File", MAX_FILESIZE_USUAL, 1, 1, register_header_check_xsv};
const file_hint_t file_hint_xpt = {"xpt", "Mozilla XPCOM Type Library", MAX_FILESIZE_USUAL, 1, 1, register_header_check_xpt};
const file_hint_t file_hint_xv = {"xv", "XV thumbnail image", MAX_FILESIZE_USUAL, 1, 1, register_header_check_xv};
const file_hint_t file_hint_xz = {"xz", "xz Archive", MAX_FILESIZE_USUAL, 1, 1, register_header_check_xz};
const file_hint_t file_hint_z2d = {"z2d", "ZeroCad", MAX_FILESIZE_USUAL, 1, 1, register_header_check_z2d};
const file_hint_t file_hint_zcode = {"zcode", "Zortrax 3D printing", MAX_FILESIZE_USUAL, 1, 1, register_header_check_zcode};
// Many document formats are ZIP archives inside, so this one row decides about them too: with it
// disabled, office documents of those kinds are not recognised either. file_kind.h lists them with
// the formats that the candidate check reads whole, and names ".ott" as one that no recogniser
// gives.
const file_hint_t file_hint_zip = {"zip", "zip archive including OpenOffice and MSOffice 2007", MAX_FILESIZE_USUAL, 1, 1, register_header_check_zip};
// The last record before the list. A new one has to be defined above the list, be added there as a
// row, and be counted in FILE_LIST_ROWS; defining the record alone has no effect on what can be
// enabled.
const file_hint_t file_hint_zpr = {"zpr", "ZBrush", MAX_FILESIZE_USUAL, 1, 1, register_header_check_zpr};

// Rows 0 to 322 make 323 formats, and the closing null pointer takes index 323, so a loop can stop
// at the null without knowing the count. FILE_LIST_ROWS must keep up with the rows: too small a
// value does not compile, while a larger one leaves extra null rows at the end. Each enable flag
// starts at 0 whatever the record's enable_by_default says, so the defaults have to be copied in
// before the flags are read. The array is writable, but the records it points at are const.
file_enable_t list_file_enable[FILE_LIST_ROWS + 1] = {
    {&file_hint_sig, 0}, // 0
    {&file_hint_1cd, 0}, // 1
    {&file_hint_3dm, 0}, // 2
    {&file_hint_7z, 0}, // 3
    {&file_hint_DB, 0}, // 4
    {&file_hint_a, 0}, // 5
    {&file_hint_abr, 0}, // 6
    {&file_hint_acb, 0}, // 7
    {&file_hint_accdb, 0}, // 8
    {&file_hint_ace, 0}, // 9
    {&file_hint_addressbook, 0}, // 10
    {&file_hint_ado, 0}, // 11
    {&file_hint_ahn, 0}, // 12
    {&file_hint_aif, 0}, // 13
    {&file_hint_all, 0}, // 14
    {&file_hint_als, 0}, // 15
    {&file_hint_amd, 0}, // 16
    {&file_hint_amr, 0}, // 17
    {&file_hint_apa, 0}, // 18
    {&file_hint_ape, 0}, // 19
    {&file_hint_apple, 0}, // 20
    {&file_hint_ari, 0}, // 21
    {&file_hint_arj, 0}, // 22
    {&file_hint_asf, 0}, // 23
    {&file_hint_asl, 0}, // 24
    {&file_hint_asm, 0}, // 25
    {&file_hint_atd, 0}, // 26
    {&file_hint_au, 0}, // 27
    {&file_hint_axp, 0}, // 28
    {&file_hint_axx, 0}, // 29
    {&file_hint_bac, 0}, // 30
    {&file_hint_bdm, 0}, // 31
    {&file_hint_berkeley, 0}, // 32
    {&file_hint_bim, 0}, // 33
    {&file_hint_bin, 0}, // 34
    {&file_hint_binvox, 0}, // 35
    {&file_hint_bkf, 0}, // 36
    {&file_hint_blend, 0}, // 37
    {&file_hint_bmp, 0}, // 38
    {&file_hint_bpg, 0}, // 39
    {&file_hint_bz2, 0}, // 40
    {&file_hint_c4d, 0}, // 41
    {&file_hint_cab, 0}, // 42
    {&file_hint_caf, 0}, // 43
    {&file_hint_cam, 0}, // 44
    {&file_hint_catdrawing, 0}, // 45
    {&file_hint_cdt, 0}, // 46
    {&file_hint_che, 0}, // 47
    {&file_hint_chm, 0}, // 48
    {&file_hint_class, 0}, // 49
    {&file_hint_cm, 0}, // 50
    {&file_hint_compress, 0}, // 51
    {&file_hint_cow, 0}, // 52
    {&file_hint_cpi, 0}, // 53
    {&file_hint_crw, 0}, // 54
    {&file_hint_csh, 0}, // 55
    {&file_hint_ctg, 0}, // 56
    {&file_hint_cwk, 0}, // 57
    {&file_hint_d2s, 0}, // 58
    {&file_hint_dad, 0}, // 59
    {&file_hint_dar, 0}, // 60
    {&file_hint_dat, 0}, // 61
    {&file_hint_dbf, 0}, // 62
    {&file_hint_dbn, 0}, // 63
    {&file_hint_dcm, 0}, // 64
    {&file_hint_ddf, 0}, // 65
    {&file_hint_dex, 0}, // 66
    {&file_hint_dim, 0}, // 67
    {&file_hint_dir, 0}, // 68
    {&file_hint_djv, 0}, // 69
    {&file_hint_dmp, 0}, // 70
    {&file_hint_drw, 0}, // 71
    {&file_hint_doc, 0}, // 72
    {&file_hint_dpx, 0}, // 73
    {&file_hint_ds2, 0}, // 74
    {&file_hint_ds_store, 0}, // 75
    {&file_hint_dsc, 0}, // 76
    {&file_hint_dss, 0}, // 77
    {&file_hint_dst, 0}, // 78
    {&file_hint_dta, 0}, // 79
    {&file_hint_dump, 0}, // 80
    {&file_hint_dv, 0}, // 81
    {&file_hint_dvi, 0}, // 82
    {&file_hint_dvr, 0}, // 83
    {&file_hint_dwg, 0}, // 84
    {&file_hint_dxf, 0}, // 85
    {&file_hint_e01, 0}, // 86
    {&file_hint_ecryptfs, 0}, // 87
    {&file_hint_edb, 0}, // 88
    {&file_hint_elf, 0}, // 89
    {&file_hint_emf, 0}, // 90
    {&file_hint_evt, 0}, // 91
    {&file_hint_exe, 0}, // 92
    {&file_hint_exs, 0}, // 93
    {&file_hint_ext2_sb, 0}, // 94
    {&file_hint_ext2_fs, 0}, // 95
    {&file_hint_fat, 0}, // 96
    {&file_hint_fbf, 0}, // 97
    {&file_hint_fbk, 0}, // 98
    {&file_hint_fcp, 0}, // 99
    {&file_hint_fcs, 0}, // 100
    {&file_hint_fdb, 0}, // 101
    {&file_hint_fds, 0}, // 102
    {&file_hint_fh10, 0}, // 103
    {&file_hint_fh5, 0}, // 104
    {&file_hint_filevault, 0}, // 105
    {&file_hint_fits, 0}, // 106
    {&file_hint_flac, 0}, // 107
    {&file_hint_flp, 0}, // 108
    {&file_hint_flv, 0}, // 109
    {&file_hint_fob, 0}, // 110
    {&file_hint_fos, 0}, // 111
    {&file_hint_fp5, 0}, // 112
    {&file_hint_fp7, 0}, // 113
    {&file_hint_freeway, 0}, // 114
    {&file_hint_frm, 0}, // 115
    {&file_hint_fs, 0}, // 116
    {&file_hint_fwd, 0}, // 117
    {&file_hint_gam, 0}, // 118
    {&file_hint_gct, 0}, // 119
    {&file_hint_gho, 0}, // 120
    {&file_hint_gi, 0}, // 121
    {&file_hint_gif, 0}, // 122
    {&file_hint_gm6, 0}, // 123
    {&file_hint_gp2, 0}, // 124
    {&file_hint_gp5, 0}, // 125
    {&file_hint_gpg, 0}, // 126
    {&file_hint_gpx, 0}, // 127
    {&file_hint_gsm, 0}, // 128
    {&file_hint_gz, 0}, // 129
    {&file_hint_hdf, 0}, // 130
    {&file_hint_hdr, 0}, // 131
    {&file_hint_hds, 0}, // 132
    {&file_hint_hfsp, 0}, // 133
    {&file_hint_hm, 0}, // 134
    {&file_hint_hr9, 0}, // 135
    {&file_hint_http, 0}, // 136
    {&file_hint_ibd, 0}, // 137
    {&file_hint_icc, 0}, // 138
    {&file_hint_icns, 0}, // 139
    {&file_hint_ico, 0}, // 140
    {&file_hint_idx, 0}, // 141
    {&file_hint_ifo, 0}, // 142
    {&file_hint_imb, 0}, // 143
    {&file_hint_indd, 0}, // 144
    {&file_hint_info, 0}, // 145
    {&file_hint_iso, 0}, // 146
    {&file_hint_it, 0}, // 147
    {&file_hint_itunes, 0}, // 148
    {&file_hint_jks, 0}, // 149
    {&file_hint_jpg, 0}, // 150
    {&file_hint_jsonlz4, 0}, // 151
    {&file_hint_kdb, 0}, // 152
    {&file_hint_kdbx, 0}, // 153
    {&file_hint_key, 0}, // 154
    {&file_hint_ldf, 0}, // 155
    {&file_hint_lit, 0}, // 156
    {&file_hint_logic, 0}, // 157
    {&file_hint_lnk, 0}, // 158
    {&file_hint_lso, 0}, // 159
    {&file_hint_luks, 0}, // 160
    {&file_hint_lxo, 0}, // 161
    {&file_hint_lzh, 0}, // 162
    {&file_hint_lzo, 0}, // 163
    {&file_hint_m2ts, 0}, // 164
    {&file_hint_mat, 0}, // 165
    {&file_hint_max, 0}, // 166
    {&file_hint_mb, 0}, // 167
    {&file_hint_mcd, 0}, // 168
    {&file_hint_mdb, 0}, // 169
    {&file_hint_mdf, 0}, // 170
    {&file_hint_mfa, 0}, // 171
    {&file_hint_mfg, 0}, // 172
    {&file_hint_mft, 0}, // 173
    {&file_hint_mid, 0}, // 174
    {&file_hint_mig, 0}, // 175
    {&file_hint_mk5, 0}, // 176
    {&file_hint_mkv, 0}, // 177
    {&file_hint_mlv, 0}, // 178
    {&file_hint_mobi, 0}, // 179
    {&file_hint_mov_mdat, 0}, // 180
    {&file_hint_mov, 0}, // 181
    {&file_hint_mp3, 0}, // 182
    {&file_hint_mpg, 0}, // 183
    {&file_hint_mpl, 0}, // 184
    {&file_hint_mrw, 0}, // 185
    {&file_hint_mus, 0}, // 186
    {&file_hint_myo, 0}, // 187
    {&file_hint_mysql, 0}, // 188
    {&file_hint_mxf, 0}, // 189
    {&file_hint_nd2, 0}, // 190
    {&file_hint_nds, 0}, // 191
    {&file_hint_nes, 0}, // 192
    {&file_hint_njx, 0}, // 193
    {&file_hint_nk2, 0}, // 194
    {&file_hint_nsf, 0}, // 195
    {&file_hint_oci, 0}, // 196
    {&file_hint_ogg, 0}, // 197
    {&file_hint_one, 0}, // 198
    {&file_hint_orf, 0}, // 199
    {&file_hint_paf, 0}, // 200
    {&file_hint_pap, 0}, // 201
    {&file_hint_par2, 0}, // 202
    {&file_hint_pcap, 0}, // 203
    {&file_hint_pcb, 0}, // 204
    {&file_hint_pct, 0}, // 205
    {&file_hint_pcx, 0}, // 206
    {&file_hint_pdf, 0}, // 207
    {&file_hint_pds, 0}, // 208
    {&file_hint_pf, 0}, // 209
    {&file_hint_pfx, 0}, // 210
    {&file_hint_plist, 0}, // 211
    {&file_hint_plr, 0}, // 212
    {&file_hint_plt, 0}, // 213
    {&file_hint_png, 0}, // 214
    {&file_hint_pnm, 0}, // 215
    {&file_hint_prc, 0}, // 216
    {&file_hint_prd, 0}, // 217
    {&file_hint_prt, 0}, // 218
    {&file_hint_ps, 0}, // 219
    {&file_hint_psb, 0}, // 220
    {&file_hint_psd, 0}, // 221
    {&file_hint_psf, 0}, // 222
    {&file_hint_psp, 0}, // 223
    {&file_hint_pst, 0}, // 224
    {&file_hint_ptb, 0}, // 225
    {&file_hint_ptf, 0}, // 226
    {&file_hint_pyc, 0}, // 227
    {&file_hint_pzf, 0}, // 228
    {&file_hint_pzh, 0}, // 229
    {&file_hint_qbb, 0}, // 230
    {&file_hint_qdf, 0}, // 231
    {&file_hint_qkt, 0}, // 232
    {&file_hint_qxd, 0}, // 233
    {&file_hint_r3d, 0}, // 234
    {&file_hint_ra, 0}, // 235
    {&file_hint_raf, 0}, // 236
    {&file_hint_rar, 0}, // 237
    {&file_hint_raw, 0}, // 238
    {&file_hint_rdc, 0}, // 239
    {&file_hint_reg, 0}, // 240
    {&file_hint_res, 0}, // 241
    {&file_hint_rfp, 0}, // 242
    {&file_hint_riff, 0}, // 243
    {&file_hint_rlv, 0}, // 244
    {&file_hint_rm, 0}, // 245
    {&file_hint_rns, 0}, // 246
    {&file_hint_rpm, 0}, // 247
    {&file_hint_rw2, 0}, // 248
    {&file_hint_rx2, 0}, // 249
    {&file_hint_save, 0}, // 250
    {&file_hint_ses, 0}, // 251
    {&file_hint_sgcta, 0}, // 252
    {&file_hint_shn, 0}, // 253
    {&file_hint_sib, 0}, // 254
    {&file_hint_sit, 0}, // 255
    {&file_hint_skd, 0}, // 256
    {&file_hint_skp, 0}, // 257
    {&file_hint_snz, 0}, // 258
    {&file_hint_sp3, 0}, // 259
    {&file_hint_spe, 0}, // 260
    {&file_hint_spf, 0}, // 261
    {&file_hint_spss, 0}, // 262
    {&file_hint_sqlite, 0}, // 263
    {&file_hint_sqm, 0}, // 264
    {&file_hint_steuer2014, 0}, // 265
    {&file_hint_stl, 0}, // 266
    {&file_hint_studio, 0}, // 267
    {&file_hint_stuffit, 0}, // 268
    {&file_hint_swf, 0}, // 269
    {&file_hint_tar, 0}, // 270
    {&file_hint_tax, 0}, // 271
    {&file_hint_tg, 0}, // 272
    {&file_hint_tib, 0}, // 273
    {&file_hint_tiff, 0}, // 274
    {&file_hint_tivo, 0}, // 275
    {&file_hint_torrent, 0}, // 276
    {&file_hint_tph, 0}, // 277
    {&file_hint_tpl, 0}, // 278
    {&file_hint_ts, 0}, // 279
    {&file_hint_ttf, 0}, // 280
    {&file_hint_fasttxt, 0}, // 281
    {&file_hint_txt, 0}, // 282
    {&file_hint_tz, 0}, // 283
    {&file_hint_v2i, 0}, // 284
    {&file_hint_vault, 0}, // 285
    {&file_hint_vdj, 0}, // 286
    {&file_hint_vfb, 0}, // 287
    {&file_hint_vdi, 0}, // 288
    {&file_hint_veg, 0}, // 289
    {&file_hint_vib, 0}, // 290
    {&file_hint_vmdk, 0}, // 291
    {&file_hint_vmg, 0}, // 292
    {&file_hint_wallet, 0}, // 293
    {&file_hint_wdp, 0}, // 294
    {&file_hint_wee, 0}, // 295
    {&file_hint_wim, 0}, // 296
    {&file_hint_win, 0}, // 297
    {&file_hint_wks, 0}, // 298
    {&file_hint_wld, 0}, // 299
    {&file_hint_wmf, 0}, // 300
    {&file_hint_wnk, 0}, // 301
    {&file_hint_woff, 0}, // 302
    {&file_hint_wpb, 0}, // 303
    {&file_hint_wpd, 0}, // 304
    {&file_hint_wtv, 0}, // 305
    {&file_hint_wv, 0}, // 306
    {&file_hint_x3f, 0}, // 307
    {&file_hint_x4a, 0}, // 308
    {&file_hint_xar, 0}, // 309
    {&file_hint_xcf, 0}, // 310
    {&file_hint_xfi, 0}, // 311
    {&file_hint_xfs, 0}, // 312
    {&file_hint_xm, 0}, // 313
    {&file_hint_xml, 0}, // 314
    {&file_hint_xsv, 0}, // 315
    {&file_hint_xpt, 0}, // 316
    {&file_hint_xv, 0}, // 317
    {&file_hint_xz, 0}, // 318
    {&file_hint_z2d, 0}, // 319
    {&file_hint_zcode, 0}, // 320
    {&file_hint_zip, 0}, // 321
    {&file_hint_zpr, 0}, // 322
    {nullptr, 0},
};

// downsample-soft-masks: writes <mask-stage> from <image-stage>, the
// image-recompressed form of <source>, with every soft mask that is larger
// than the image it belongs to resampled to the image's size and stored
// with Flate. A mask finer than its image adds no visible detail once both
// are drawn together. The source is read to make sure the image stage is
// the same document (same page count). Masks with a Matte entry, which
// must match their image sample for sample, keep their size.
// Run as: mutool run downsample-soft-masks.js <source> <image-stage> <mask-stage>

var usage = "usage: mutool run downsample-soft-masks.js <source.pdf> <image-stage.pdf> <mask-stage.pdf>";

function fail(message, status) {
	print("downsample-soft-masks: " + message);
	quit(status);
}

if (scriptArgs.length !== 3) {
	print(usage);
	quit(2);
}
for (var a = 0; a < scriptArgs.length; ++a)
	if (scriptArgs[a].charAt(0) === "-") {
		print(usage);
		quit(2);
	}
if (typeof Pixmap.prototype.warp !== "function" || typeof Pixmap.prototype.getSample !== "function")
	fail("this MuPDF cannot resample images", 3);

// An entry that is missing, or null: MuPDF releases answer either with
// undefined, with JavaScript's null or with a null PDF object.
function absent(object) {
	return object === undefined || object === null || object.isNull();
}

function nameOf(object) {
	return !absent(object) && object.isName() ? object.asName() : null;
}

function integer(object) {
	return !absent(object) && object.isNumber() ? Math.floor(object.asNumber()) : 0;
}

var source = new PDFDocument(scriptArgs[0]);
var doc = new PDFDocument(scriptArgs[1]);
if (source.needsPassword() || doc.needsPassword()) fail("the document is encrypted", 3);
if (source.countPages() !== doc.countPages()) fail("the image stage does not have the source's pages", 3);

var done = {};
var count = doc.countObjects();
for (var number = 1; number < count; ++number) {
	var image = doc.newIndirect(number, 0);
	if (!image.isStream() || nameOf(image.get("Subtype")) !== "Image") continue;
	var maskReference = image.get("SMask");
	if (absent(maskReference) || !maskReference.isIndirect()) continue;
	var maskNumber = maskReference.asIndirect();
	if (done[maskNumber]) continue;
	var mask = maskReference;
	if (!mask.isStream() || !absent(mask.get("Matte"))) continue;
	var width = integer(image.get("Width"));
	var height = integer(image.get("Height"));
	var maskWidth = integer(mask.get("Width"));
	var maskHeight = integer(mask.get("Height"));
	if (width < 1 || height < 1 || maskWidth <= width || maskHeight <= height) continue;

	var pixmap = doc.loadImage(maskReference).toPixmap();
	if (pixmap.getWidth() !== maskWidth || pixmap.getHeight() !== maskHeight) continue;
	var smaller = pixmap.warp([0, 0, maskWidth, 0, maskWidth, maskHeight, 0, maskHeight], width, height);
	var samples = new Buffer();
	for (var y = 0; y < height; ++y)
		for (var x = 0; x < width; ++x) samples.writeByte(smaller.getSample(x, y, 0));
	mask.writeStream(samples);
	mask.put("Width", width);
	mask.put("Height", height);
	mask.put("BitsPerComponent", 8);
	mask.put("ColorSpace", doc.newName("DeviceGray"));
	mask.delete("Decode");
	mask.delete("DecodeParms");
	done[maskNumber] = true;
}

doc.save(scriptArgs[2], "compress,garbage=4");
